// The JSON-RPC client against the loopback node: request shapes, id
// matching in batches, error objects with revert data, HTTP failures, and
// the hex conversions.

#include "web3/rpc.hpp"
#include "fakes/task_failure.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_rpc.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "platform/http.hpp"

namespace zavro::web3::rpc {
namespace {

using nlohmann::json;
using platform::runtime::block_on;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test gets its own node, built with the fixture before SetUp runs. The node is scripted
// first and then called through client(), so the requests it records belong to that test alone.
class RpcTest : public ::testing::Test {
 protected:
  // The client reaches the node over https, so the test authority has to be trusted before the
  // first request or the TLS handshake would fail.
  void SetUp() override { trust_extra_ca(fakes::TestCa::get().ca_pem()); }
  void TearDown() override { trust_extra_ca(""); }
  // for_chain passes over an override that is not https and falls back to the chain table's
  // address, so node.url() has to be an https one. The key "1" is the decimal id of the chain
  // looked up here.
  Rpc client() { return Rpc::for_chain(*chain_by_id(1), {{"1", node.url()}}); }

  fakes::FakeRpcNode node;
};

using zavro::test::failure_of;

TEST(RpcForChain, OverridesMustBeHttpsUnderTheDecimalId) {
  const Chain& arb = *chain_by_id(42161);
  struct Case {
    std::map<std::string, std::string> overrides;
    std::string url;
  };
  const std::string table(arb.rpc);
  for (const auto& c : std::vector<Case>{
           {{}, table},
           {{{"42161", "  https://rpc.example/arb \t"}}, "https://rpc.example/arb"},
           {{{"42161", "http://rpc.example/arb"}}, table},
           {{{"42161", "HTTPS://rpc.example/arb"}}, table},
           {{{"42161", "wss://rpc.example/arb"}}, table},
           {{{"42161", "   "}}, table},
           {{{"042161", "https://rpc.example/arb"}}, table},
           {{{"1", "https://rpc.example/eth"}}, table},
       }) {
    EXPECT_EQ(Rpc::for_chain(arb, c.overrides).url(), c.url);
  }
}

TEST_F(RpcTest, SingleCallSendsIdOneAndReturnsTheResult) {
  node.on("eth_blockNumber", fakes::RpcAnswer::ok("0x10"));
  auto rpc = client();
  EXPECT_EQ(block_on(rpc.request("eth_blockNumber", json::array())), json("0x10"));
  const auto seen = node.server().requests();
  ASSERT_EQ(seen.size(), 1u);
  // The body can be compared as one string because nlohmann::json keeps object keys sorted, so id
  // comes before jsonrpc, method and params whatever order they were set in.
  EXPECT_EQ(seen[0].body, R"({"id":1,"jsonrpc":"2.0","method":"eth_blockNumber","params":[]})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(RpcTest, SingleCallReplyForms) {
  // A row with a result expects success. The others expect a failure with the given text, and
  // data_hex is the revert data in hex, or none when the error carries no data.
  struct Case {
    std::string name;
    std::string body;
    // An optional holding a JSON null differs from an empty one: the "null result" row is a
    // success whose value is null, as for a receipt that does not exist yet.
    std::optional<json> result;
    std::string error;
    std::optional<std::string> data_hex;
  };
  // The presence of the error member decides, not its value: "error": null beside a good result
  // still fails, with the default text "RPC error". A reply that is no object at all is treated
  // like an object without result.
  for (const auto& c : std::vector<Case>{
           {"null result", R"({"id":1,"jsonrpc":"2.0","result":null})", json(nullptr), "", std::nullopt},
           {"error null beside a result", R"({"id":1,"error":null,"result":"0x1"})", std::nullopt, "RPC error",
            std::nullopt},
           {"revert data", R"({"id":1,"error":{"code":3,"message":"execution reverted","data":"0x08c379a0"}})",
            std::nullopt, "execution reverted", "08c379a0"},
           {"no result", R"({"id":1,"jsonrpc":"2.0"})", std::nullopt, "RPC reply without result", std::nullopt},
           {"not an object", R"([1])", std::nullopt, "RPC reply without result", std::nullopt},
       }) {
    node.raw_reply(c.body);
    auto rpc = client();
    if (c.result) {
      EXPECT_EQ(block_on(rpc.request("eth_getTransactionReceipt", json::array())), *c.result) << c.name;
      continue;
    }
    try {
      block_on(rpc.request("eth_call", json::array()));
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const RpcError& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
      // The data is raw bytes, so it is turned into hex for a readable failure message. No data
      // and empty data stay distinct, as nullopt and an empty string.
      EXPECT_EQ(e.data() ? std::optional(platform::crypto::hex_encode(*e.data())) : std::nullopt, c.data_hex)
          << c.name;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
      // The row with a null error member has to arrive as RpcError, because the reply did contain
      // an error. For the replies without a result this handler accepts another exception type.
      EXPECT_NE(c.error, "RPC error") << c.name << " should be an RpcError";
    }
  }
}

TEST_F(RpcTest, HttpFailuresOfTheWholeExchange) {
  node.http_status(429);
  // The temporary client lives until the end of the full expression, so it outlasts the request
  // that failure_of runs to its end.
  EXPECT_EQ(failure_of(client().request("eth_chainId", json::array())), "RPC HTTP 429 Too Many Requests");
  // The body "busy" does not show up in the expected text: the message is built from the status
  // code and its reason phrase only, alike for single calls and batches.
  node.http_status(503, "busy");
  EXPECT_EQ(failure_of(client().batch({{"eth_chainId", json::array()}})), "RPC HTTP 503 Service Unavailable");
  // The forced status has to be cleared first, or the 503 would be reported before the body is
  // read. After that the HTML body reaches the JSON decoder, and only the start of its message is
  // fixed here.
  node.http_status(0);
  node.raw_reply("<html>");
  EXPECT_THAT(failure_of(client().request("eth_chainId", json::array())), StartsWith("error decoding response body"));
}

TEST(RpcTransport, ConnectionRefusedCarriesTheClientMessage) {
  std::uint16_t port = 0;
  {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The acceptor closes at the end of this block, so
    // the port is known but nobody listens on it when the request is made.
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  // The constructor takes a plain http address as it is; the https rule belongs to for_chain.
  Rpc rpc(fmt::format("http://127.0.0.1:{}/rpc", port));
  EXPECT_THROW(block_on(rpc.request("eth_chainId", json::array())), platform::http::HttpError);
}

// Four calls go out in one HTTP request with the ids 0 to 3, and the entries come back in call
// order. One failing or unanswered call fills only its own entry with an RpcError and leaves the
// others usable.
TEST_F(RpcTest, BatchSendsPositionsAsIdsAndMatchesRepliesById) {
  node.on("eth_getBalance", fakes::RpcAnswer::ok("0x1"));
  // Answers to eth_call are chosen by the target address. The node finds this one although the
  // request below spells the address with AA, so the lookup ignores case.
  node.on("eth_call", "0x00000000000000000000000000000000000000aa", fakes::RpcAnswer::ok("0x2"));
  node.on("eth_call", "0x00000000000000000000000000000000000000bb", fakes::RpcAnswer::missing());
  node.on("eth_call", "0x00000000000000000000000000000000000000cc", fakes::RpcAnswer::fail("execution reverted", "0xdeadbeef"));
  // With the replies reversed, a client that paired them by array position would put the revert of
  // the last call into entry 0.
  node.reverse_batches(true);
  auto rpc = client();
  // The inner json with two key and value pairs becomes an object, and the outer array() keeps
  // that object and "latest" as two positional parameters.
  const auto call_to = [](const char* to) { return json::array({json{{"data", "0x"}, {"to", to}}, "latest"}); };
  const auto entries = block_on(rpc.batch({{"eth_getBalance", {"0xabc", "latest"}},
                                           {"eth_call", call_to("0x00000000000000000000000000000000000000AA")},
                                           {"eth_call", call_to("0x00000000000000000000000000000000000000bb")},
                                           {"eth_call", call_to("0x00000000000000000000000000000000000000cc")}}));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(std::get<json>(entries[0]), "0x1");
  EXPECT_EQ(std::get<json>(entries[1]), "0x2");
  EXPECT_STREQ(std::get<RpcError>(entries[2]).what(), "missing reply");
  EXPECT_STREQ(std::get<RpcError>(entries[3]).what(), "execution reverted");
  EXPECT_EQ(std::get<RpcError>(entries[3]).data(), std::string("\xde\xad\xbe\xef"));

  const auto calls = node.calls();
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].id, i);
  // Four calls but one HTTP request: the batch is sent as a single array, not call by call.
  EXPECT_EQ(node.http_requests(), 1u);
}

// The odd ids are chosen to be tempting: "1" as text and 1.0 as a float both look like the
// unanswered call 1, and 3 is one past the last position. If any of them were accepted, entry 1
// would not be "missing reply" or an index would run past the three entries.
TEST_F(RpcTest, BatchReplyElementsWithOddIds) {
  // Three calls: id 2 answered, id 0 an error with four bytes of revert data,
  // id 1 never; elements with unusable ids are ignored, a later element
  // replaces an earlier one, and "error" beats "result" in one element.
  node.raw_reply(R"([
    {"id": 2, "result": "0x2"},
    {"id": 0, "error": {"message": "reverted", "data": "0x01020304"}},
    {"id": -1, "result": "neg"}, {"id": 3, "result": "past"}, {"id": "1", "result": "text"},
    {"id": 1.0, "result": "float"}, {"result": "no id"}, 7,
    {"id": 3, "error": {"message": "x"}},
    {"id": 4, "result": "0x4"}
  ])");
  // Three identical calls are enough, because a reply is matched by position id and not by method.
  auto entries = block_on(client().batch(std::vector<RpcCall>(3, {"eth_chainId", json::array()})));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(std::get<RpcError>(entries[0]).data(), std::string("\x01\x02\x03\x04"));
  EXPECT_STREQ(std::get<RpcError>(entries[0]).what(), "reverted");
  EXPECT_STREQ(std::get<RpcError>(entries[1]).what(), "missing reply");
  EXPECT_EQ(std::get<json>(entries[2]), "0x2");

  // Here id 0 is answered twice and the later value stays, while id 2 has neither result nor error
  // and so counts as not answered.
  node.raw_reply(R"([{"id": 0, "result": "first"}, {"id": 0, "result": "second"},
                     {"id": 1, "result": "r", "error": {"message": "both"}}, {"id": 2}])");
  entries = block_on(client().batch(std::vector<RpcCall>(3, {"eth_chainId", json::array()})));
  EXPECT_EQ(std::get<json>(entries[0]), "second");
  EXPECT_STREQ(std::get<RpcError>(entries[1]).what(), "both");
  EXPECT_STREQ(std::get<RpcError>(entries[2]).what(), "missing reply");
}

// A node may refuse a whole batch with one object instead of an array. Then no entry can be
// filled, so the batch as a whole fails; the text shows the error member if there is one and
// otherwise the entire reply, with keys sorted in both.
TEST_F(RpcTest, NonBatchReplyFailsTheBatch) {
  node.raw_reply(R"({"jsonrpc":"2.0","id":null,"error":{"message":"batch too large","code":-32600}})");
  EXPECT_EQ(failure_of(client().batch({{"eth_chainId", json::array()}})),
            R"(RPC returned a non-batch reply: {"code":-32600,"message":"batch too large"})");
  node.raw_reply(R"({"b":1,"a":2})");
  EXPECT_EQ(failure_of(client().batch({{"eth_chainId", json::array()}})), R"(RPC returned a non-batch reply: {"a":2,"b":1})");
}

TEST(RpcErrorValue, RevertDataFormsAndMessages) {
  struct Case {
    std::string error;
    std::string message;
    std::optional<std::string> data;
  };
  // Revert data may be hex with or without 0x, or sit one level deeper under a second "data". Odd
  // length, bad digits or a number drop the data but keep the message. "0x" is valid and gives
  // empty data, not absent data.
  for (const auto& c : std::vector<Case>{
           {R"({"message": "m", "data": "0xabcd"})", "m", std::string("\xab\xcd")},
           {R"({"message": "m", "data": "abcd"})", "m", std::string("\xab\xcd")},
           {R"({"message": "m", "data": {"data": "0x0102"}})", "m", std::string("\x01\x02")},
           {R"({"message": "m", "data": "0xabc"})", "m", std::nullopt},
           {R"({"message": "m", "data": "0xzz"})", "m", std::nullopt},
           {R"({"message": "m", "data": 5})", "m", std::nullopt},
           {R"({"message": 5})", "RPC error", std::nullopt},
           {R"(null)", "RPC error", std::nullopt},
           {R"({"message": "m", "data": "0x"})", "m", std::string()},
       }) {
    const auto e = RpcError::from_value(json::parse(c.error));
    // A missing or non-text message gives the default "RPC error", even when the whole error value
    // is null.
    EXPECT_EQ(e.what(), c.message) << c.error;
    EXPECT_EQ(e.data(), c.data) << c.error;
  }
}

TEST(CallRequestJson, HexFieldsInKeyOrder) {
  // Empty data becomes "0x" and a zero value "0x0", so both fields are present. The addresses are
  // given in mixed case and written in lower case.
  CallRequest call{Address::parse("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"),
                   Address::parse("0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"), "", 0};
  EXPECT_EQ(call.to_json().dump(),
            R"({"data":"0x","from":"0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed",)"
            R"("to":"0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48","value":"0x0"})");
  call.data = std::string("\x70\xa0\x82\x31", 4);
  call.value = u256_from_dec("1000000000000000000");
  EXPECT_EQ(call.to_json()["data"], "0x70a08231");
  // 10^18 has 15 hex digits. The value is written as a quantity without a leading zero, whereas
  // data keeps two digits for every byte.
  EXPECT_EQ(call.to_json()["value"], "0xde0b6b3a7640000");
}

TEST(HexConversions, ParseU256) {
  // The prefix is optional, no digits at all mean zero, and underscores between digits are
  // skipped. Leading zeros do not count against the size, so 81 digits ending in 1 still give 1.
  EXPECT_EQ(parse_u256("0x"), 0);
  EXPECT_EQ(parse_u256(""), 0);
  EXPECT_EQ(parse_u256("0xff"), 255);
  EXPECT_EQ(parse_u256("0xFF_ff"), 0xffff);
  EXPECT_EQ(parse_u256("ff"), 255);
  EXPECT_EQ(parse_u256("0x" + std::string(80, '0') + "1"), 1);
  EXPECT_EQ(parse_u256("0x" + std::string(64, 'f')), max_uint(256));
  struct Case {
    json value;
    std::string message;
  };
  // The limit is on the value: 64 digits of f are the largest number that fits, and a 1 followed
  // by 64 zeros is 2^256, one more. Only a lower-case 0x is taken as prefix, so in "0Xff" the X is
  // an invalid digit.
  for (const auto& c : std::vector<Case>{
           {json(255), "expected hex quantity"},
           {json(nullptr), "expected hex quantity"},
           {json("0Xff"), "bad quantity 0Xff: invalid digit found in string"},
           {json("0xfg"), "bad quantity 0xfg: invalid digit found in string"},
           {json("0x1" + std::string(64, '0')), "bad quantity 0x1" + std::string(64, '0') + ": number too large to fit in 256 bits"},
       }) {
    try {
      parse_u256(c.value);
      ADD_FAILURE() << c.value.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(HexConversions, ParseBytesHexToF64AndBalanceCalldata) {
  EXPECT_EQ(parse_bytes("0x0102"), std::string("\x01\x02"));
  EXPECT_EQ(parse_bytes("0x"), "");
  EXPECT_THROW(parse_bytes(json(1)), std::invalid_argument);
  // failure_of takes a task, so the plain call is wrapped in a lambda; co_return makes it a
  // coroutine, and the exception comes out when the task is run.
  EXPECT_THAT(failure_of([]() -> Task<void> { parse_bytes("0x123"); co_return; }()), HasSubstr("bad hex bytes: odd"));
  // The position is counted after the prefix: in 12zz the first z has index 2.
  EXPECT_EQ(failure_of([]() -> Task<void> { parse_bytes("0x12zz"); co_return; }()),
            "bad hex bytes: invalid character 'z' at position 2");

  // Bad digits give an empty optional here instead of an exception. 10^18 can be held exactly in a
  // double, so comparing with == is sound.
  EXPECT_EQ(hex_to_f64("0x"), 0.0);
  EXPECT_EQ(hex_to_f64("ff"), 255.0);
  EXPECT_EQ(hex_to_f64("0xde0b6b3a7640000"), 1e18);
  EXPECT_EQ(hex_to_f64("0xfg"), std::nullopt);
  EXPECT_EQ(hex_to_f64("0X1"), std::nullopt);

  // The call is the four-byte selector 70a08231 and the address padded on the left to 32 bytes: 61
  // zeros and "abc" make 64 digits. The next case shows that a doubled 0x is stripped and that 24
  // zeros precede a full address of 40 digits.
  EXPECT_EQ(balance_of_calldata("0xAbC"), "0x70a08231" + std::string(61, '0') + "abc");
  EXPECT_EQ(balance_of_calldata("0x0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"),
            "0x70a08231000000000000000000000000" "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
}

}  // namespace
}  // namespace zavro::web3::rpc
