/*
 * Builds the calldata for a Uniswap swap, reads the chain state around it and turns a revert into
 * a sentence. build_execute lines up one command byte with one encoded input per step, and hands
 * v4 swaps to v4_swap_input, which nests a second list of the same shape. The permit made by
 * permit_single feeds both permit_typed_data, for signing, and build_execute, which carries it
 * with its signature; both must see identical values. The coroutines go through the caller's Rpc,
 * and simulate passes node errors to explain_revert. The only state kept between calls is a few
 * constant addresses and tables.
 */
#include "web3/uniswap_tx.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json_reader.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::web3::uniswap {

namespace {

using nlohmann::json;
using abi::Type;
using abi::Value;

// The least extra gas with_gas_margin adds; it outweighs the added fifth for estimates below
// 250,000.
constexpr std::uint64_t kGasHeadroom = 50000;

// The router's command bytes.
constexpr char kPermit2Permit = 0x0a;
constexpr char kWrapEth = 0x0b;
// A zero byte is a real command here, so the command string has to be handled by its length and
// never as a C string.
constexpr char kV3SwapExactIn = 0x00;
constexpr char kV2SwapExactIn = 0x08;
constexpr char kV4Swap = 0x10;
constexpr char kPayPortion = 0x06;
constexpr char kSweep = 0x04;
constexpr char kUnwrapWeth = 0x0c;
// Actions inside a v4 swap.
constexpr char kSwapExactIn = 0x07;
constexpr char kSettle = 0x0b;
constexpr char kTake = 0x0e;

// Encodes the input of one v4 swap command: an action string and a parallel list of parameters,
// where action i reads parameter i. The order is swap, settle, take: the swap creates a debt in
// the input currency and a credit in the output, which the other two then clear.
std::string v4_swap_input(const Route& route, const uint256_t& amount_in, const uint256_t& min_out,
                          const Address& output, const Address& recipient, bool payer_is_user) {
  // An empty path falls back to the zero address, which v4 uses for the native coin.
  const Address currency_in = route.path.empty() ? Address{} : route.path.front();
  Value::List keys;
  for (const auto& k : route.v4_path()) keys.push_back(Value::list({k.currency, k.fee, k.tick_spacing, k.hooks, k.hook_data}));
  // Both amounts are uint128 in this struct, though the rest of the code carries them as 256-bit
  // numbers.
  const Value exact_in = Value::list({currency_in, Value(std::move(keys)), clamp_u128(amount_in), clamp_u128(min_out)});
  // The swap parameters are one tuple argument, not four separate ones. As the tuple holds dynamic
  // data, its encoding starts with an offset word that the plain string form used below would not
  // write.
  const std::string swap = abi::encode({Type::parse("(address,(address,uint24,int24,address,bytes)[],uint128,uint128)")},
                                       {exact_in});
  // A zero amount stands for the whole open debt here, and for the whole open credit in the take
  // below, so neither has to be known before the swap runs.
  const std::string settle = abi::encode("(address,uint256,bool)", {currency_in, 0, payer_is_user});
  const std::string take = abi::encode("(address,address,uint256)", {output, recipient, 0});
  const std::string actions{kSwapExactIn, kSettle, kTake};
  return abi::encode("(bytes,bytes[])", {actions, Value::list({swap, settle, take})});
}

// Tells whether revert data can be shown as it stands: not empty, valid UTF-8 throughout and free
// of zero bytes. The zero test matters because NUL is valid UTF-8, yet ABI-encoded words are
// usually padded with it.
bool plain_text(std::string_view data) {
  if (data.empty()) return false;
  for (std::size_t i = 0; i < data.size();) {
    if (data[i] == '\0') return false;
    const auto n = platform::json::utf8_sequence(data, i);
    if (n == 0) return false;
    // Steps over a whole sequence, so a multi-byte character is checked once and its continuation
    // bytes are not taken for starts.
    i += n;
  }
  return true;
}

// Matches the entire reason, with case, so a longer text that merely contains one of these is left
// to the caller. It serves both decoded Error(string) reasons and revert data that is bare text.
std::optional<std::string_view> known_reason(std::string_view reason) {
  if (reason == "STF" || reason == "TRANSFER_FROM_FAILED") return "Not enough balance or allowance for this swap.";
  if (reason == "Insufficient token" || reason == "Insufficient WETH9" || reason == "Too little received")
    return "The price moved beyond your slippage tolerance.";
  if (reason == "Transaction too old") return "The swap deadline passed.";
  return std::nullopt;
}

std::string_view panic_text(const uint256_t& code) {
  // Checked before the narrowing cast, so that a large code cannot lose its high bits and land on
  // a listed case.
  if (code > 0xff) return "unknown code";
  switch (static_cast<unsigned>(code)) {
    case 0x00: return "generic/unspecified error";
    case 0x01: return "assertion failed";
    case 0x11: return "arithmetic underflow or overflow";
    case 0x12: return "division or modulo by zero";
    case 0x21: return "failed to convert value into enum type";
    case 0x22: return "storage byte array incorrectly encoded";
    case 0x31: return "called `.pop()` on an empty array";
    case 0x32: return "array out-of-bounds access";
    case 0x41: return "memory allocation error";
    case 0x51: return "called an invalid internal function";
    default: return "unknown code";
  }
}

struct KnownError {
  // Eight hex digits without a 0x prefix, compared as text with what hex_encode gives for the
  // first four bytes.
  std::string_view selector;  // hex
  std::string_view message;
};

constexpr std::string_view kSlippage = "The price moved beyond your slippage tolerance.";
constexpr std::string_view kDeadline = "The swap deadline passed.";
constexpr std::string_view kApproval = "The token approval is missing or expired.";

// Searched from the top by selector alone; the error's arguments are not decoded. An entry here
// wins over the special handling of wrapped errors, reasons and panics in explain_revert.
constexpr KnownError kKnownErrors[] = {
    {"39d35496", kSlippage},  // V3TooLittleReceived()
    {"849eaf98", kSlippage},  // V2TooLittleReceived()
    {"8b063d73", kSlippage},  // V4TooLittleReceived(uint256,uint256)
    {"4e86d23a", kSlippage},  // TooLittleReceived(uint256,uint256)
    {"739dbe52", kSlippage},  // V3TooMuchRequested()
    {"897f6c58", kSlippage},
    {"5bf6f916", kDeadline},  // TransactionDeadlinePassed()
    {"203d82d8", kDeadline},  // Expired()
    {"5274afe7", "Not enough balance or allowance for this swap."},  // SafeERC20FailedOperation(address)
    {"6a12f104", "Not enough native balance for this swap."},        // InsufficientETH()
    {"675cae38", "The route returned less than expected."},          // InsufficientToken()
    {"d81b2f2e", kApproval},                                         // AllowanceExpired(uint256)
    {"f96fb071", kApproval},                                         // InsufficientAllowance(uint256)
    {"756688fe", "The Permit2 signature was already used. Try again."},  // InvalidNonce()
    {"cd21db4f", "The Permit2 signature expired. Try again."},           // SignatureExpired(uint256)
    {"8baa579f", "The Permit2 signature was invalid."},                  // InvalidSignature()
    {"815e1d64", "The Permit2 signature was invalid."},                  // InvalidSigner()
    {"3d325c6c", "Aero no longer accepts this pool. Get a new quote."},
};

}  // namespace

// Parsed on the first call and kept for the life of the process, so references to it stay valid.
const Address& msg_sender() {
  static const Address a = Address::parse("0x0000000000000000000000000000000000000001");
  return a;
}

const Address& address_this() {
  static const Address a = Address::parse("0x0000000000000000000000000000000000000002");
  return a;
}

// Assembles the router call in execution order: permit, wrap, swap, fee portion, then sweep or
// unwrap. For example, native coin to a token on v3 gives 0b 00, and with a fee 0b 00 06 04; a
// token to native on v3 gives 00 0c.
Execute build_execute(const BuildExecuteParams& p) {
  const Version v = p.route.version;
  // The currency the swap itself yields, which is not always what the user receives: v2 and v3
  // pools pay wrapped native, unwrapped at the end, while v4 can pay the native coin under the
  // zero address.
  const Address output = p.token_out ? *p.token_out : (v == Version::V4 ? Address{} : p.deployment.wrapped_native);
  // The swap may pay the caller straight away only if nothing is left to do with the output. A fee
  // to split off or a wrapped coin to unwrap needs the funds to stop at the router first.
  const bool direct = !p.fee_portion && (p.token_out || v == Version::V4);
  const Address& recipient = direct ? msg_sender() : address_this();
  // With native input the router pays, from the coin sent along with the call; only a token is
  // pulled from the user.
  const bool payer_is_user = p.token_in.has_value();

  // Each step pushes to both lists together. The router pairs them by position, so a push to only
  // one would shift every later input onto the wrong command.
  std::string commands;
  Value::List inputs;
  // Goes first because the swap may draw on the allowance that this permit grants.
  if (p.permit) {
    const auto& [permit, signature] = *p.permit;
    commands.push_back(kPermit2Permit);
    inputs.push_back(abi::encode("(address,uint160,uint48,uint48,address,uint256,bytes)",
                         {permit.details.token, permit.details.amount, permit.details.expiration,
                          permit.details.nonce, permit.spender, permit.sig_deadline, signature}));
  }
  // v2 and v3 pools trade only the wrapped token, so the router wraps the coin for itself before
  // the swap spends it. v4 takes the native coin directly.
  if (v != Version::V4 && !p.token_in) {
    commands.push_back(kWrapEth);
    inputs.push_back(abi::encode("(address,uint256)", {address_this(), p.amount_in}));
  }
  switch (v) {
    case Version::V3:
      commands.push_back(kV3SwapExactIn);
      inputs.push_back(abi::encode("(address,uint256,uint256,bytes,bool)",
                           {recipient, p.amount_in, p.min_out, p.route.encode(), payer_is_user}));
      break;
    case Version::V2: {
      commands.push_back(kV2SwapExactIn);
      Value::List path(p.route.path.begin(), p.route.path.end());
      inputs.push_back(abi::encode("(address,uint256,uint256,address[],bool)",
                           {recipient, p.amount_in, p.min_out, Value(std::move(path)), payer_is_user}));
      break;
    }
    case Version::V4:
      commands.push_back(kV4Swap);
      inputs.push_back(v4_swap_input(p.route, p.amount_in, p.min_out, output, recipient, payer_is_user));
      break;
  }
  // The swap is held to the full min_out, whereas this limit applies to what is left for the user
  // at the end.
  uint256_t minimum = p.min_out;
  // Taken while the output still sits at the router and before any unwrapping, so on v2 and v3 a
  // native-output fee is paid in the wrapped token.
  if (p.fee_portion) {
    commands.push_back(kPayPortion);
    inputs.push_back(abi::encode("(address,address,uint256)", {output, p.fee_portion->recipient, p.fee_portion->bips}));
    // The final check has to allow for the fee just paid; against the unreduced min_out, a swap
    // that yields exactly the minimum would revert at the sweep or unwrap.
    minimum = apply_bps_down(p.min_out, p.fee_portion->bips);
  }
  if (p.token_out || v == Version::V4) {
    // A direct swap has already paid the caller and leaves nothing to sweep.
    if (!direct) {
      commands.push_back(kSweep);
      inputs.push_back(abi::encode("(address,address,uint256)", {output, msg_sender(), minimum}));
    }
  } else {
    // Reached when v2 or v3 should end in the native coin: the router turns its wrapped balance
    // back and sends it to the caller.
    commands.push_back(kUnwrapWeth);
    inputs.push_back(abi::encode("(address,uint256)", {msg_sender(), minimum}));
  }
  Execute out;
  out.calldata = abi::encode_call("execute(bytes,bytes[],uint256)", {commands, Value(std::move(inputs)), p.deadline});
  // Native input travels as the transaction's value, on v4 too, where no wrap command mentions it.
  out.value = p.token_in ? uint256_t(0) : p.amount_in;
  return out;
}

PermitSingle permit_single(const Address& spender, const Address& token, const uint256_t& amount,
                           std::uint64_t nonce, std::uint64_t expiration, std::uint64_t sig_deadline) {
  // Out-of-range values are clamped so the permit still encodes; the callers
  // never pass them.
  const std::uint64_t max48 = (std::uint64_t{1} << 48) - 1;
  // The signature deadline is a uint256 in the permit and needs no clamp, unlike the other
  // numbers. An amount of 2^160, for instance, becomes 2^160 - 1 instead of overflowing its field.
  PermitSingle p;
  p.details.token = token;
  p.details.amount = std::min(amount, max_uint(160));
  p.details.expiration = std::min(expiration, max48);
  p.details.nonce = std::min(nonce, max48);
  p.spender = spender;
  p.sig_deadline = sig_deadline;
  return p;
}

// Lays the permit out as EIP-712 JSON. The signed hash covers type names, field names and field
// order, so the type lists must match Permit2's own structs exactly, or the contract recovers a
// different signer.
json permit_typed_data(std::uint64_t chain_id, const PermitSingle& permit) {
  auto field = [](const char* name, const char* type) { return json{{"name", name}, {"type", type}}; };
  json types = json::object();
  // Lists just the domain fields that Permit2 hashes; it has no version, and adding one would
  // change the domain separator.
  types["EIP712Domain"] = json::array({field("name", "string"), field("chainId", "uint256"),
                                       field("verifyingContract", "address")});
  types["PermitSingle"] = json::array({field("details", "PermitDetails"), field("spender", "address"),
                                       field("sigDeadline", "uint256")});
  types["PermitDetails"] = json::array({field("token", "address"), field("amount", "uint160"),
                                        field("expiration", "uint48"), field("nonce", "uint48")});
  json details = json::object();
  details["token"] = permit.details.token.hex();
  // Written as decimal text, since a 160-bit number does not fit the number types of common JSON
  // readers.
  details["amount"] = to_dec(permit.details.amount);
  details["expiration"] = std::to_string(permit.details.expiration);
  details["nonce"] = std::to_string(permit.details.nonce);
  json message = json::object();
  message["details"] = std::move(details);
  message["spender"] = permit.spender.hex();
  message["sigDeadline"] = to_dec(permit.sig_deadline);
  json domain = json::object();
  domain["name"] = "Permit2";
  domain["chainId"] = chain_id;
  domain["verifyingContract"] = permit2().hex();
  json out = json::object();
  out["types"] = std::move(types);
  out["primaryType"] = "PermitSingle";
  out["domain"] = std::move(domain);
  out["message"] = std::move(message);
  return out;
}

// Reads the amount, expiry and next nonce that Permit2 holds for this owner, token and spender. A
// failed request and an undecodable reply raise differently worded errors, so the user can tell a
// node problem from a bad answer.
Task<Permit2Allowance> approvals(rpc::Rpc& rpc, const Address& owner, const Address& token, const Address& spender) {
  json params = rpc::eth_call_params(permit2(), abi::encode_call("allowance(address,address,address)", {owner, token, spender}));
  json result;
  try {
    result = co_await rpc.request("eth_call", std::move(params));
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("Permit2 check failed: {}", e.what()));
  }
  const std::string bytes = rpc::parse_bytes(result);
  try {
    // Three static values fill three 32-byte words, so anything past byte 96 is cut off before
    // decoding.
    const auto words = abi::decode("(uint160,uint48,uint48)", std::string_view(bytes).substr(0, std::min<std::size_t>(bytes.size(), 96)));
    Permit2Allowance out;
    out.amount = words[0].as_uint();
    // Decoded as uint48, so the value fits 64 bits with room to spare.
    out.expiration = words[1].as_uint().convert_to<std::uint64_t>();
    out.nonce = words[2].as_uint().convert_to<std::uint64_t>();
    co_return out;
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("bad Permit2 reply: {}", e.what()));
  }
}

// The function takes no arguments, so the four selector bytes are the entire calldata; the amount
// to wrap is the value of the transaction.
std::string wrap_calldata() { return abi::selector("deposit()"); }

std::string erc20_approve_calldata(const Address& spender, const uint256_t& amount) {
  return abi::encode_call("approve(address,uint256)", {spender, amount});
}

// Asks the token contract itself, whereas approvals asks Permit2. The argument order differs too:
// the token comes before the owner here.
Task<uint256_t> erc20_allowance(rpc::Rpc& rpc, const Address& token, const Address& owner, const Address& spender) {
  json params = rpc::eth_call_params(token, abi::encode_call("allowance(address,address)", {owner, spender}));
  const json result = co_await rpc.request("eth_call", std::move(params));
  co_return rpc::parse_u256(result);
}

// A token balance needs a contract call and the native balance has its own RPC method, but both
// replies are a single number and share one parser.
Task<uint256_t> balance_of(rpc::Rpc& rpc, const Address& owner, std::optional<Address> token) {
  json result;
  if (token) {
    json params = rpc::eth_call_params(*token, abi::encode_call("balanceOf(address)", {owner}));
    result = co_await rpc.request("eth_call", std::move(params));
  } else {
    json params = json::array({owner.hex(), "latest"});
    result = co_await rpc.request("eth_getBalance", std::move(params));
  }
  co_return rpc::parse_u256(result);
}

// Runs the call first and estimates gas only if it went through. Every failure leaves the try
// block with a text in explanation, and the single throw at the end adds the prefix.
Task<std::uint64_t> simulate(rpc::Rpc& rpc, rpc::CallRequest request) {
  std::string explanation;
  try {
    json call_params = json::array({request.to_json(), "latest"});
    const json call = co_await rpc.request("eth_call", std::move(call_params));
    // The returned bytes are dropped; parsing them only serves to reject a malformed reply.
    rpc::parse_bytes(call);
    json estimate_params = json::array({request.to_json()});
    const json gas = co_await rpc.request("eth_estimateGas", std::move(estimate_params));
    const uint256_t value = rpc::parse_u256(gas);
    // An estimate beyond 64 bits saturates at the maximum, so a huge value cannot wrap around to a
    // small one.
    co_return value > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                                : value.convert_to<std::uint64_t>();
  } catch (const rpc::RpcError& e) {
    explanation = explain_revert(e.data(), e.what());
  } catch (const std::exception& e) {
    explanation = e.what();
  }
  throw std::runtime_error("Simulation failed: " + explanation);
}

std::uint64_t with_gas_margin(std::uint64_t estimate) {
  // A fifth more, and never less than a fixed headroom: a v2 pair whose
  // price accumulators were never written (a new pair) writes them in the
  // first later block, about 45,000 gas that an estimate taken in the same
  // second does not include. Unused gas is not charged.
  const uint256_t padded = std::max(uint256_t(estimate) * 12 / 10, uint256_t(estimate) + kGasHeadroom);
  return padded > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : padded.convert_to<std::uint64_t>();
}

// Tries the most specific reading first: a known selector, a wrapped failure, an Error(string)
// reason, a panic code, then bare text. The fallback is returned when nothing fits or a payload
// does not decode, so a decoding error never replaces the original message.
std::string explain_revert(const std::optional<std::string>& data, std::string_view fallback) {
  if (!data || data->size() < 4) return std::string(fallback);
  const std::string selector = platform::crypto::hex_encode(data->substr(0, 4));
  for (const auto& known : kKnownErrors) {
    if (known.selector == selector) return std::string(known.message);
  }
  // The router wraps the failure of a command it calls out for (the Permit2
  // permit among them) in ExecutionFailed(uint256,bytes): explain what is
  // inside, or the user only ever sees a hex dump.
  if (selector == "2c4029e9") {
    try {
      const auto inner = abi::decode("(uint256,bytes)", std::string_view(*data).substr(4))[1].as_bytes();
      // The inner bytes are shorter than the data around them, so nested wrappers come to an end.
      return explain_revert(inner, fallback);
    } catch (const std::exception&) {
      return std::string(fallback);
    }
  }
  // The selector of Error(string), which Solidity's require and revert use for a text reason.
  if (selector == "08c379a0") {
    try {
      const auto reason = abi::decode("(string)", std::string_view(*data).substr(4))[0].as_bytes();
      if (auto sentence = known_reason(reason)) return std::string(*sentence);
      return "revert: " + (reason.empty() ? std::string("<empty>") : reason);
    } catch (const std::exception&) {
      return std::string(fallback);
    }
  }
  // Panic(uint256) is exactly a four-byte selector and one 32-byte word; data of another length is
  // not read as a panic.
  if (selector == "4e487b71" && data->size() == 36) {
    const uint256_t code = u256_from_be(std::string_view(*data).substr(4));
    // Drops the prefix, because the format string writes its own 0x.
    std::string hex = to_hex(code).substr(2);
    return fmt::format("panic: {} (0x{})", panic_text(code), hex);
  }
  // Here the data is taken whole, first four bytes included, for reverts that carry their reason
  // as unencoded text.
  if (plain_text(*data)) {
    if (auto sentence = known_reason(*data)) return std::string(*sentence);
    return *data;
  }
  return std::string(fallback);
}

}  // namespace zavro::web3::uniswap
