// Universal Router calldata shapes, Permit2 typed data, the reads and the
// revert explanations. The real router executes this calldata in
// tests/chain; here the shapes are checked by decoding them back.

#include "web3/uniswap_tx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dex_support.hpp"
#include "fakes/fake_rpc.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"
#include "web3/evm_eip712.hpp"

namespace zavro::web3::uniswap {
namespace {

using nlohmann::json;
using platform::runtime::block_on;
using test::hex;
using test::unhex;
using test::word_hex;
using ::testing::ThrowsMessage;
using ::testing::StrEq;


// The test's own token, used as the ERC-20 input of every swap that does not start from the native
// coin. Its hex text also picks which scripted eth_call answer the read tests get.
const Address kToken = Address::parse("0x00000000000000000000000000000000000000aa");
const Address kFeeTo = Address::parse("0x00000000000000000000000000000000000000fe");

// The three arguments of a router execute call, taken back out of the calldata. Each byte of
// commands is one command, and inputs[i] holds the ABI-encoded arguments of commands[i], so both
// must have the same length.
struct Decoded {
  std::string commands;
  std::vector<std::string> inputs;
  uint256_t deadline;
};

// Checks the four-byte selector, then decodes what follows it. The selector has to be cut off
// first because ABI offsets count from the first byte after it. A wrong selector is reported but
// decoding goes on, so the later checks still show what was built.
Decoded decode_execute(const std::string& calldata) {
  EXPECT_EQ(hex(calldata.substr(0, 4)), "3593564c");
  const auto v = abi::decode("(bytes,bytes[],uint256)", std::string_view(calldata).substr(4));
  Decoded d{v[0].as_bytes(), {}, v[2].as_uint()};
  for (const auto& i : v[1].as_list()) d.inputs.push_back(i.as_bytes());
  return d;
}

// Each row builds one swap and decodes it twice: first the outer call, then every command's own
// input by the layout of its command byte. The row fixes which commands appear and in what order;
// the switch below checks that their arguments fit together, such as who holds the tokens between
// two commands.
TEST(UniversalRouter, CommandSequences) {
  const auto dep = *deployment(1);
  const Address usdc = dep.usdc;
  struct Case {
    const char* name;
    Version version;
    bool native_in, native_out, fee, permit;
    // Two hex digits for each command, in the order the router runs them: "0b080604" is wrap, V2
    // swap, fee payment, then sweep of the rest.
    std::string commands;  // hex
    bool value;
  } cases[] = {
      {"erc20 to erc20 v3", Version::V3, false, false, false, false, "00", false},
      {"erc20 to erc20 v3 with permit", Version::V3, false, false, false, true, "0a00", false},
      {"native to erc20 v3", Version::V3, true, false, false, false, "0b00", true},
      {"erc20 to native v2", Version::V2, false, true, false, false, "080c", false},
      {"native to erc20 v2 with fee", Version::V2, true, false, true, false, "0b080604", true},
      {"erc20 to native v3 with fee", Version::V3, false, true, true, true, "0a00060c", false},
      {"erc20 to erc20 v4", Version::V4, false, false, false, true, "0a10", false},
      {"native to erc20 v4", Version::V4, true, false, false, false, "10", true},
      {"erc20 to native v4", Version::V4, false, true, false, false, "10", false},
      {"erc20 to native v4 with fee", Version::V4, false, true, true, false, "100604", false},
      {"erc20 to erc20 v4 with fee", Version::V4, false, false, true, false, "100604", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuildExecuteParams p;
    p.deployment = dep;
    p.amount_in = 1000;
    p.min_out = 2000;
    p.deadline = 1700000600;
    // A token left unset means the native coin on that side, so the two flags work by leaving
    // fields out.
    if (!c.native_in) p.token_in = kToken;
    if (!c.native_out) p.token_out = usdc;
    // V2 and V3 pools trade the wrapped token, so a native side appears in their route as the
    // wrapped address. V4 takes the native coin itself, written as the zero address, which is why
    // its rows need no 0b or 0c command.
    const Address in_path = c.native_in ? (c.version == Version::V4 ? Address{} : dep.wrapped_native) : kToken;
    const Address out_path = c.native_out ? (c.version == Version::V4 ? Address{} : dep.wrapped_native) : usdc;
    p.route = Route{{in_path, out_path}, {3000}, c.version};
    // The portion is in basis points: 25 of 10000 is 0.25 %, so of the minimum 2000 the user is
    // still owed 2000 * 9975 / 10000 = 1995.
    if (c.fee) p.fee_portion = FeePortion{kFeeTo, 25};
    // The filler has the 65-byte length of an r, s, v signature. Nothing here verifies it; only
    // its place in the calldata matters.
    if (c.permit) p.permit = std::make_pair(permit_single(dep.universal_router, kToken, 1000, 0, 1, 2), std::string(65, '\x1b'));
    const auto out = build_execute(p);
    const auto d = decode_execute(out.calldata);
    EXPECT_EQ(hex(d.commands), c.commands);
    EXPECT_EQ(d.deadline, 1700000600);
    // Native coins travel as the transaction's value. With an ERC-20 input the value must be zero,
    // as the tokens are pulled by the router instead.
    EXPECT_EQ(out.value, c.value ? uint256_t(1000) : uint256_t(0));
    // This has to stop the test on failure, since the loop indexes inputs by command position.
    ASSERT_EQ(d.inputs.size(), d.commands.size());

    // The swap may pay the user directly only when nothing is left to do with the output. A fee,
    // or a wrapped output that must be unwrapped, needs the tokens to stop at the router first. So
    // "erc20 to native v2" swaps to the router and 0c pays the user, while the same pair on V4
    // without a fee pays the user at once.
    const bool direct = !c.fee && (!c.native_out || c.version == Version::V4);
    const Address recipient = direct ? msg_sender() : address_this();
    for (std::size_t i = 0; i < d.commands.size(); ++i) {
      const auto& input = d.inputs[i];
      switch (d.commands[i]) {
        // The permit struct has only static fields and so sits inline as six words, 0 to 5. Word 6
        // is the offset of the signature, which starts after seven head words: 7 * 32 = 224 =
        // 0xe0. A struct encoded as dynamic would shift all of this.
        case 0x0a: {
          EXPECT_EQ(hex(input.substr(6 * 32, 32)), hex(to_word(uint256_t(0xe0))));
          break;
        }
        // The wrapped coins go to the router itself, not to the user, because the swap that
        // follows spends them from there.
        case 0x0b: {
          const auto w = abi::decode("(address,uint256)", input);
          EXPECT_EQ(w[0].as_address(), address_this());
          EXPECT_EQ(w[1].as_uint(), 1000);
          break;
        }
        // The last flag says that the user pays. It is false after a wrap, when the router already
        // holds the input, and true when the tokens come from the user through Permit2. The full
        // minimum of 2000 is kept here even with a fee, since the fee is only taken after the
        // swap.
        case 0x00: {
          const auto w = abi::decode("(address,uint256,uint256,bytes,bool)", input);
          EXPECT_EQ(w[0].as_address(), recipient);
          EXPECT_EQ(w[2].as_uint(), 2000);
          EXPECT_EQ(w[3].as_bytes(), p.route.encode());
          EXPECT_EQ(w[4].as_bool(), !c.native_in);
          break;
        }
        // Same layout as the V3 swap, except that the path is a list of addresses without fee
        // tiers. Recipient and payer follow the same rules.
        case 0x08: {
          const auto w = abi::decode("(address,uint256,uint256,address[],bool)", input);
          EXPECT_EQ(w[0].as_address(), recipient);
          EXPECT_EQ(w[4].as_bool(), !c.native_in);
          break;
        }
        // A V4 swap nests a second small program in its input: one byte for each action and one
        // parameter blob for each of them. The three actions are the swap, settling the input and
        // taking the output.
        case 0x10: {
          const auto w = abi::decode("(bytes,bytes[])", input);
          EXPECT_EQ(hex(w[0].as_bytes()), "070b0e");
          const auto& params = w[1].as_list();
          ASSERT_EQ(params.size(), 3u);
          // The swap parameters are a struct with dynamic parts, so their encoding starts with an
          // offset word of 0x20 pointing just past itself. Without that word the struct's fields
          // would be read one word off.
          EXPECT_EQ(hex(params[0].as_bytes().substr(0, 32)), hex(to_word(uint256_t(0x20))));
          const auto settle = abi::decode("(address,uint256,bool)", params[1].as_bytes());
          EXPECT_EQ(settle[0].as_address(), in_path);
          EXPECT_EQ(settle[2].as_bool(), !c.native_in);
          // The output is taken to the same recipient a V2 or V3 swap would name. The amount is 0
          // in every row, so the minimum output is not to be looked for in this action.
          const auto take = abi::decode("(address,address,uint256)", params[2].as_bytes());
          EXPECT_EQ(take[0].as_address(), out_path);
          EXPECT_EQ(take[1].as_address(), recipient);
          EXPECT_EQ(take[2].as_uint(), 0);
          break;
        }
        // The fee is paid in the token the route ends in. For a native output on V3 that is still
        // the wrapped token, because 06 comes before the unwrap in "0a00060c".
        case 0x06: {
          const auto w = abi::decode("(address,address,uint256)", input);
          EXPECT_EQ(w[0].as_address(), out_path);
          EXPECT_EQ(w[1].as_address(), kFeeTo);
          EXPECT_EQ(w[2].as_uint(), 25);
          break;
        }
        // Hands the user what the router still holds after the fee. The minimum has to shrink with
        // the fee: demanding the full 2000 would fail a swap that returned exactly 2000, as only
        // 1995 is left.
        case 0x04: {
          const auto w = abi::decode("(address,address,uint256)", input);
          EXPECT_EQ(w[0].as_address(), out_path);
          EXPECT_EQ(w[1].as_address(), msg_sender());
          EXPECT_EQ(w[2].as_uint(), c.fee ? uint256_t(2000 * 9975 / 10000) : uint256_t(2000));
          break;
        }
        // Unwraps for the user and pays out native coins. Its minimum is lowered by the fee just
        // as the sweep's is.
        case 0x0c: {
          const auto w = abi::decode("(address,uint256)", input);
          EXPECT_EQ(w[0].as_address(), msg_sender());
          EXPECT_EQ(w[1].as_uint(), c.fee ? uint256_t(1995) : uint256_t(2000));
          break;
        }
        default: ADD_FAILURE() << "unexpected command " << int(d.commands[i]);
      }
    }
  }
}

// Follows one permit from its struct to the typed data and on to the digest, with nonce 7 and a
// signature deadline of 1700001800. The amount, 2^200, is chosen to exceed the 160 bits its field
// can hold.
TEST(Permit2, TypedDataShapeAndDigest) {
  const Address spender = Address::parse("0x66a9893cc07d91d95644aedd05d03f95e1dba8af");
  const auto permit = permit_single(spender, kToken, uint256_t(1) << 200, 7, 1700003600, 1700001800);
  EXPECT_EQ(permit.details.amount, max_uint(160));  // clamped to what the contract takes
  const auto typed = permit_typed_data(1, permit);
  EXPECT_EQ(typed["primaryType"], "PermitSingle");
  // Comparing the dumped text also proves that there are no further fields. Adding a version, for
  // example, would change the domain separator and with it every signature.
  EXPECT_EQ(typed["domain"].dump(),
            R"({"chainId":1,"name":"Permit2","verifyingContract":"0x000000000022d473030f116ddee9f6b43ac78ba3"})");
  // Integers in the message are decimal strings, whereas chainId in the domain is a number. A
  // 160-bit amount would lose digits in any reader that keeps JSON numbers as doubles.
  EXPECT_EQ(typed["message"]["details"]["nonce"], "7");
  EXPECT_EQ(typed["message"]["sigDeadline"], "1700001800");
  EXPECT_EQ(typed["message"]["spender"], spender.hex());
  // The primary type comes first and the struct it refers to after it, without spaces after the
  // commas. This text is hashed into the signature, so a single changed character yields another
  // digest.
  EXPECT_EQ(eip712::encode_type(typed["types"], "PermitSingle"),
            "PermitSingle(PermitDetails details,address spender,uint256 sigDeadline)"
            "PermitDetails(address token,uint160 amount,uint48 expiration,uint48 nonce)");
  // The digest the wallet signs is well formed; Permit2 itself accepts it in
  // the local-chain tests.
  EXPECT_EQ(eip712::digest(typed).size(), 32u);
}

TEST(Calldata, SmallBuilders) {
  EXPECT_EQ(hex(wrap_calldata()), "d0e30db0");
  const auto approve = erc20_approve_calldata(kToken, max_uint(256));
  // Four bytes of selector and two words of 32 bytes make 68. The amount is the second word and so
  // starts at byte 4 + 32 = 36.
  ASSERT_EQ(approve.size(), 68u);
  EXPECT_EQ(hex(approve.substr(0, 4)), "095ea7b3");
  EXPECT_EQ(hex(approve.substr(36)), std::string(64, 'f'));
}

// The margin is the larger of 50000 and a fifth of the estimate. They meet at 250000, where a
// fifth is exactly 50000; at 1000000 the fifth wins with 200000. The largest input must stay as it
// is instead of wrapping round to a tiny limit.
TEST(Calldata, GasMargin) {
  EXPECT_EQ(with_gas_margin(0), 50000u);
  EXPECT_EQ(with_gas_margin(150000), 200000u);
  EXPECT_EQ(with_gas_margin(250000), 300000u);
  EXPECT_EQ(with_gas_margin(1000000), 1200000u);
  EXPECT_EQ(with_gas_margin(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max());
}

TEST(Revert, Explanations) {
  // Builds the data of a Solidity revert with a reason text: the selector of Error(string), then
  // the encoded string.
  auto error_string = [](std::string_view reason) {
    return unhex("08c379a0") + abi::encode({abi::Type::string()}, {std::string(reason)});
  };
  // Builds the data of a Solidity Panic(uint256): selector and one word with the code.
  auto panic = [](unsigned code) { return unhex("4e487b71") + to_word(uint256_t(code)); };
  // No data, data shorter than a selector, unknown selectors and payloads that do not decode all
  // end in the caller's fallback text. A known selector is enough by itself, so its arguments may
  // be absent. Errors wrapped by the router are explained by what they wrap, and an empty inner
  // error falls back too.
  struct Case {
    std::optional<std::string> data;
    std::string expected;
  } cases[] = {
      {std::nullopt, "fallback"},
      {unhex("39d354"), "fallback"},
      {unhex("39d35496"), "The price moved beyond your slippage tolerance."},
      {unhex("8b063d73") + to_word(uint256_t(1)) + to_word(uint256_t(2)), "The price moved beyond your slippage tolerance."},
      {unhex("5bf6f916"), "The swap deadline passed."},
      {unhex("5274afe7") + to_word(uint256_t(5)), "Not enough balance or allowance for this swap."},
      {unhex("d81b2f2e") + to_word(uint256_t(5)), "The token approval is missing or expired."},
      {unhex("756688fe"), "The Permit2 signature was already used. Try again."},
      {unhex("8baa579f"), "The Permit2 signature was invalid."},
      {unhex("3d325c6c"), "Aero no longer accepts this pool. Get a new quote."},
      {unhex("815e1d64"), "The Permit2 signature was invalid."},
      // The router's ExecutionFailed(uint256,bytes) around a command's own error.
      {unhex("2c4029e9") + abi::encode({abi::Type::uint(), abi::Type::bytes()}, {0, unhex("756688fe")}),
       "The Permit2 signature was already used. Try again."},
      {unhex("2c4029e9") + abi::encode({abi::Type::uint(), abi::Type::bytes()}, {1, std::string()}), "fallback"},
      {unhex("2c4029e9") + "junk", "fallback"},
      {error_string("STF"), "Not enough balance or allowance for this swap."},
      {error_string("Too little received"), "The price moved beyond your slippage tolerance."},
      {error_string("Transaction too old"), "The swap deadline passed."},
      {error_string("UniswapV2Router: EXPIRED"), "revert: UniswapV2Router: EXPIRED"},
      {error_string(""), "revert: <empty>"},
      {unhex("08c379a0") + "short", "fallback"},
      {panic(0x00), "panic: generic/unspecified error (0x0)"},
      {panic(0x01), "panic: assertion failed (0x1)"},
      {panic(0x11), "panic: arithmetic underflow or overflow (0x11)"},
      {panic(0x12), "panic: division or modulo by zero (0x12)"},
      {panic(0x21), "panic: failed to convert value into enum type (0x21)"},
      {panic(0x22), "panic: storage byte array incorrectly encoded (0x22)"},
      {panic(0x31), "panic: called `.pop()` on an empty array (0x31)"},
      {panic(0x32), "panic: array out-of-bounds access (0x32)"},
      {panic(0x41), "panic: memory allocation error (0x41)"},
      {panic(0x51), "panic: called an invalid internal function (0x51)"},
      {panic(0x99), "panic: unknown code (0x99)"},
      {std::string("STF"), "fallback"},  // 3 bytes: too short to hold a selector
      {std::string("TRANSFER_FROM_FAILED"), "Not enough balance or allowance for this swap."},
      {std::string("no route"), "no route"},
      {unhex("deadbeef00"), "fallback"},
  };
  for (const auto& c : cases) EXPECT_EQ(explain_revert(c.data, "fallback"), c.expected) << (c.data ? hex(*c.data) : "none");
}

class ReadsTest : public ::testing::Test {
 protected:
  ReadsTest() : node(fakes::Scheme::http), rpc(node.url()) {}
  // The node must stay declared before the client: members are initialised in declaration order,
  // and the client is built from the node's URL.
  fakes::FakeRpcNode node;
  rpc::Rpc rpc;
  const Address owner = Address::parse("0x00000000000000000000000000000000000000a1");
  const Address spender = Address::parse("0x00000000000000000000000000000000000000a2");
};

TEST_F(ReadsTest, BalancesAllowancesAndPermit2) {
  node.on("eth_getBalance", fakes::RpcAnswer::ok("0x10"));
  // This answer applies to calls sent to the token only, so the Permit2 answers set later do not
  // disturb it.
  node.on("eth_call", kToken.hex(), fakes::RpcAnswer::ok(word_hex(77)));
  // Without a token the native balance is read through eth_getBalance, where 0x10 is 16. With a
  // token the balance comes from an eth_call.
  EXPECT_EQ(block_on(balance_of(rpc, owner, std::nullopt)), 16);
  EXPECT_EQ(block_on(balance_of(rpc, owner, kToken)), 77);
  EXPECT_EQ(block_on(erc20_allowance(rpc, kToken, owner, spender)), 77);
  // Taken before the Permit2 reads add more calls. Just two are expected, as the native balance
  // used another method, and their selectors tell balanceOf from allowance.
  const auto calls = node.calls_of("eth_call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].data.starts_with("0x70a08231"));
  EXPECT_TRUE(calls[1].data.starts_with("0xdd62ed3e"));
  EXPECT_EQ(node.calls_of("eth_getBalance")[0].params, json::array({owner.hex(), "latest"}));

  // The reply is three words in a fixed order: amount, expiration, nonce. Three different values
  // make a swapped pair of fields visible.
  node.on("eth_call", permit2().hex(),
          fakes::RpcAnswer::ok("0x" + hex(to_word(uint256_t(5)) + to_word(uint256_t(1700000000)) + to_word(uint256_t(3)))));
  const auto a = block_on(approvals(rpc, owner, kToken, spender));
  EXPECT_EQ(a.amount, 5);
  EXPECT_EQ(a.expiration, 1700000000u);
  EXPECT_EQ(a.nonce, 3u);

  // Three ways a read can go wrong: the node reports an error, the result is no string, or it is
  // valid hex but holds one word where three are needed.
  struct Bad {
    fakes::RpcAnswer answer;
    std::string message;
  } bad[] = {
      {fakes::RpcAnswer::fail("execution reverted"), "Permit2 check failed: execution reverted"},
      {fakes::RpcAnswer::ok(1), "expected hex bytes"},
      {fakes::RpcAnswer::ok("0x" + hex(to_word(uint256_t(5)))), "bad Permit2 reply: "},
  };
  for (const auto& b : bad) {
    // Setting an answer again for the same method and address replaces the earlier one, which the
    // loop depends on.
    node.on("eth_call", permit2().hex(), b.answer);
    EXPECT_THAT([&] { block_on(approvals(rpc, owner, kToken, spender)); },
                ThrowsMessage<std::exception>(::testing::StartsWith(b.message)));
  }
  node.on("eth_call", kToken.hex(), fakes::RpcAnswer::ok(3));
  EXPECT_THAT([&] { block_on(balance_of(rpc, owner, kToken)); },
              ThrowsMessage<std::invalid_argument>(StrEq("expected hex quantity")));
}

// A simulation first runs the call, to learn why it would revert, and then estimates its gas. The
// estimate comes back without a margin: 0x30d40 is 200000 and is returned as such.
TEST_F(ReadsTest, SimulationExplainsAndCapsGas) {
  rpc::CallRequest request{owner, spender, unhex("3593564c"), 0};
  node.on("eth_call", fakes::RpcAnswer::ok("0x"));
  node.on("eth_estimateGas", fakes::RpcAnswer::ok("0x30d40"));
  EXPECT_EQ(block_on(simulate(rpc, request)), 200000u);
  // This is 2^64, one more than the result type can hold. The estimate is capped at the maximum;
  // cutting off the high bits would give 0.
  node.on("eth_estimateGas", fakes::RpcAnswer::ok("0x10000000000000000"));
  EXPECT_EQ(block_on(simulate(rpc, request)), std::numeric_limits<std::uint64_t>::max());

  struct Case {
    fakes::RpcAnswer call;
    std::string message;
  } cases[] = {
      {fakes::RpcAnswer::fail("execution reverted", "0x39d35496"),
       "Simulation failed: The price moved beyond your slippage tolerance."},
      {fakes::RpcAnswer::fail("execution reverted"), "Simulation failed: execution reverted"},
      {fakes::RpcAnswer::ok(7), "Simulation failed: expected hex bytes"},
      {fakes::RpcAnswer::ok("0xq"), "Simulation failed: bad hex bytes: "},
  };
  for (const auto& c : cases) {
    // Only the call's answer changes. The estimate would still succeed, so each message must come
    // from the failed call.
    node.on("eth_call", c.call);
    EXPECT_THAT([&] { block_on(simulate(rpc, request)); },
                ThrowsMessage<std::runtime_error>(::testing::StartsWith(c.message)));
  }
  // With the call succeeding again, the failure can only come from the estimate, and it carries
  // the same prefix.
  node.on("eth_call", fakes::RpcAnswer::ok("0x"));
  node.on("eth_estimateGas", fakes::RpcAnswer::fail("gas required exceeds allowance"));
  EXPECT_THAT([&] { block_on(simulate(rpc, request)); },
              ThrowsMessage<std::runtime_error>(StrEq("Simulation failed: gas required exceeds allowance")));
}

}  // namespace
}  // namespace zavro::web3::uniswap
