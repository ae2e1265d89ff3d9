/*
 * Puts scripted answers behind the checks each service makes on its callers. A handler registered
 * through on() or on_get() first compares the request's headers with the fake's own credentials,
 * then returns either the stored reply or a 401. The static builders only shape JSON bodies and
 * call data; they touch no state, so a test can build a reply first and register it afterwards.
 * What the handlers record is guarded by each fake's mutex and read back as copies.
 */
#include "fakes/fake_dex_services.hpp"

#include <fmt/format.h>

#include "fakes/test_ca.hpp"
#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::fakes {

using nlohmann::json;
using web3::Address;

namespace {
// Stands in wherever a swap side has no token address, in typed data and router call data alike.
const Address kNativeMark = Address::parse("0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee");
}

// The prefix is appended as given, with no separator added, so it has to bring its own leading
// slash.
web3::dex_service::Endpoint FakeDexService::endpoint(std::string_view prefix) const {
  return {server.base_url() + std::string(prefix), TestCa::get().ca_pem(), kDexTestTimeout};
}

// The handler keeps its own copy of the reply, so every accepted request to the path gets the same
// answer.
void FakeDefinitive::on(std::string method, std::string path, Reply reply) {
  server.on(std::move(method), std::move(path), [this, reply](const Request& request) {
    {
      // Noted before the key check, so refused requests count as arrivals too. The inner block
      // releases the lock before the reply is made.
      std::lock_guard lock(mutex_);
      // Times come from the injected clock and have an arbitrary start, so tests should compare
      // differences, not absolute values.
      arrivals_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                              clock_.monotonic().time_since_epoch())
                              .count());
    }
    if (request.header("x-definitive-api-key").value_or("") != key_)
      return Reply::json({{"message", "Invalid API key"}}, 401);
    return reply;
  });
}

std::vector<std::int64_t> FakeDefinitive::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

// Amounts are JSON numbers here, while order_reply sends its "to" amount as text.
json FakeDefinitive::quote_reply(double from, double to, double notional) {
  return {{"from", {{"amount", from}}}, {"to", {{"amount", to}, {"notional", notional}}}};
}

// std::to_string writes six decimals, so a to_amount of 0.5 goes out as "0.500000" and anything
// under half a millionth as zero.
json FakeDefinitive::order_reply(const json& order, const std::optional<json>& permit, double to_amount,
                                 std::string quote_id) {
  // The typed data travels as a string inside the JSON, so the client has to parse it a second
  // time.
  json evm = {{"orderTypedData", order.dump()}};
  // Without a permit the key is left out altogether rather than sent as null.
  if (permit) evm["permitTypedData"] = permit->dump();
  return {{"quoteId", std::move(quote_id)},
          {"evm", std::move(evm)},
          {"to", {{"amount", std::to_string(to_amount)}}},
          {"estimatedPriceImpact", -0.0012}};
}

// The same account is written through checksum() as swapper and hex() as recipient, so a client
// must compare parsed addresses, not text. The amount is decimal text because a uint256 can exceed
// what a JSON number holds.
json FakeDefinitive::order_typed_data(std::uint64_t chain_id, const Address& swapper, const Address& from_token,
                                      const web3::uint256_t& amount, const std::optional<Address>& to_token,
                                      std::uint64_t deadline) {
  return {{"primaryType", "FlashOrder"},
          {"domain",
           {{"name", "Settlement"}, {"chainId", chain_id},
            {"verifyingContract", "0x5D00000873B6bF41539E6F5365B0fF7d3c368F78"}}},
          {"message",
           {{"swapper", swapper.checksum()},
            {"recipient", swapper.hex()},
            {"vault", "0x1074393efffcf1a15e306cd3931f48eda9abcd55"},
            {"fromToken", from_token.hex()},
            {"fromAmount", web3::to_dec(amount)},
            {"toToken", (to_token ? *to_token : kNativeMark).hex()},
            {"deadline", std::to_string(deadline)}}}};
}

// The chain id is text here but a number in order_typed_data, so a reader has to accept both
// forms. The spender is that function's verifying contract in lower case.
json FakeDefinitive::permit_typed_data(std::uint64_t chain_id, const Address& token, const web3::uint256_t& amount,
                                       std::uint64_t expiration, std::uint64_t sig_deadline) {
  return {{"primaryType", "PermitSingle"},
          {"domain",
           {{"name", "Permit2"}, {"chainId", std::to_string(chain_id)},
            {"verifyingContract", "0x000000000022D473030F116dDEE9F6B43aC78BA3"}}},
          {"message",
           {{"details",
             {{"token", token.hex()}, {"amount", web3::to_dec(amount)}, {"expiration", expiration}, {"nonce", 0}}},
            {"spender", "0x5d00000873b6bf41539e6f5365b0ff7d3c368f78"},
            {"sigDeadline", std::to_string(sig_deadline)}}}};
}

// Returns raw bytes, which success_reply turns into hex. The argument list must follow the
// signature string position by position; the last address and the two-byte payload are fixed
// filler.
std::string FakeSushi::calldata(const Swap& swap) {
  return web3::abi::encode_call(
      "snwap(address,uint256,address,address,uint256,address,bytes)",
      {swap.token_in ? *swap.token_in : kNativeMark, swap.amount_in, swap.recipient,
       swap.token_out ? *swap.token_out : kNativeMark, swap.min_out,
       Address::parse("0x00000000000000000000000000000000000000e1"), std::string("\x01\x02", 2)});
}

// The value and expected output are not derived from the swap, so a test can make them disagree
// with amount_in or min_out on purpose. The middle route token has an address but no symbol.
json FakeSushi::success_reply(const Swap& swap, const web3::uint256_t& value, const web3::uint256_t& assumed_out) {
  return {{"status", "Success"},
          {"tokens", json::array({{{"symbol", "USDC"}}, {{"address", "0x1"}}, {{"symbol", "WETH"}}})},
          {"assumedAmountOut", web3::to_dec(assumed_out)},
          {"priceImpact", -0.012},
          {"gasSpent", 180000},
          {"tx",
           {{"to", "0xAC4c6e212A361c968F1725b4d055b47E63F80b75"},
            {"data", "0x" + platform::crypto::hex_encode(calldata(swap))},
            {"value", web3::to_hex(value)}}}};
}

void FakeOkxDex::on_get(std::string path, Reply reply) {
  server.on("GET", std::move(path), [this, reply](const Request& request) {
    const std::string timestamp = request.header("ok-access-timestamp").value_or("");
    // The signed text is timestamp, method and target joined without separators, for example
    // "2024-01-01T00:00:00.000ZGET/path".
    const std::string expected = platform::crypto::base64_encode(
        platform::crypto::hmac_sha256(account_.secret, timestamp + request.method + request.target));
    // The first failing check names the refusal, so a wrong key with a wrong signature is listed
    // as "api key" only. The timestamp is checked for shape, 24 characters ending in Z, not for
    // age.
    std::string why;
    if (request.header("ok-access-key").value_or("") != account_.api_key) why = "api key";
    else if (request.header("ok-access-passphrase").value_or("") != account_.passphrase) why = "passphrase";
    else if (request.header("ok-access-project").value_or("") != account_.project) why = "project";
    else if (timestamp.size() != 24 || timestamp.back() != 'Z') why = "timestamp";
    else if (request.header("ok-access-sign").value_or("") != expected) why = "signature";
    if (why.empty()) return reply;
    std::lock_guard lock(mutex_);
    rejections_.push_back(why);
    // The client sees the same body for every cause; only rejections() tells them apart.
    return Reply::json({{"code", "50113"}, {"msg", "Invalid Sign"}}, 401);
  });
}

std::vector<std::string> FakeOkxDex::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

// The decimals are JSON values so that a test can send them as text, the default, or as numbers.
json FakeOkxDex::quote_reply(std::string from_amount, std::string to_amount, json from_decimal, json to_decimal) {
  return {{"code", "0"},
          {"msg", ""},
          {"data", json::array({{{"fromTokenAmount", std::move(from_amount)},
                                 {"toTokenAmount", std::move(to_amount)},
                                 {"fromToken", {{"decimal", std::move(from_decimal)}, {"tokenUnitPrice", "1.0001"}}},
                                 {"toToken", {{"decimal", std::move(to_decimal)}, {"tokenUnitPrice", "3120.5"}}}}})}};
}

json FakeGeckoTerminal::ohlcv_reply(json rows) {
  return {{"data", {{"attributes", {{"ohlcv_list", std::move(rows)}}}}}};
}

}  // namespace zavro::fakes
