/*
 * Asks the SushiSwap API for a swap and turns its JSON reply into a SushiQuote holding a call the
 * wallet can send. Client::quote builds the request, checks the reply's status and router, decodes
 * the calldata, then hands the bytes to validate, which compares the call's own arguments with the
 * request. Failed checks throw std::runtime_error, so a quote comes back only after they pass.
 * Route text, gas and price impact are optional extras read last.
 */
#include "web3/sushi.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"

namespace zavro::web3::sushi {

namespace {

using Json = nlohmann::json;
using dex_service::body_json;
using dex_service::u256_field;

const Json kNull;

// Lookups can be chained without checks: a missing key, or a parent that is not an object, gives
// the shared null, which then fails the caller's type test.
const Json& at(const Json& value, std::string_view key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

Address or_native(const std::optional<Address>& token) { return token ? *token : Address::parse(kNative); }

// Basis points as a fraction in plain decimal, never with an exponent: 50 is
// "0.005", 1 is "0.0001", 10000 is "1".
std::string fraction_text(std::uint32_t bps) {
  // 12345 gives "1" and "2345", so "1.2345". For 10000 the padded "0000" is stripped to nothing
  // and no point is written.
  std::string text = std::to_string(bps / 10'000);
  std::string fraction = fmt::format("{:04}", bps % 10'000);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

constexpr std::string_view kSnwap = "snwap(address,uint256,address,address,uint256,address,bytes)";

}  // namespace

uint256_t validate(const std::string& data, const uint256_t& value, const Address& wallet,
                   const std::optional<Address>& token_in, const std::optional<Address>& token_out,
                   const uint256_t& amount_in, const uint256_t& quoted_out, std::uint32_t slippage_bps) {
  static const std::string selector = abi::selector(kSnwap);
  abi::Value::List args;
  try {
    // Thrown inside the try so that a short or foreign call ends in the same message as arguments
    // that do not decode.
    if (data.size() < 4 || data.compare(0, 4, selector) != 0) throw abi::AbiError("selector");
    // The type list must stay in step with kSnwap, since the checks below pick arguments by
    // position.
    args = abi::decode("(address,uint256,address,address,uint256,address,bytes)", std::string_view(data).substr(4));
  } catch (const std::exception&) {
    throw std::runtime_error("SushiSwap returned an unexpected call");
  }
  // The call names the native coin by its placeholder address, so an absent token is mapped to
  // that before comparing.
  if (args[0].as_address() != or_native(token_in) || args[3].as_address() != or_native(token_out))
    throw std::runtime_error("SushiSwap route doesn't match the requested tokens");
  if (args[1].as_uint() != amount_in) throw std::runtime_error("SushiSwap route doesn't match the requested amount");
  if (args[2].as_address() != wallet) throw std::runtime_error("SushiSwap route doesn't pay out to your wallet");
  // A native input travels as the transaction's value; a token input must send no coin with the
  // call.
  const uint256_t expected_value = token_in ? uint256_t(0) : amount_in;
  if (value != expected_value) throw std::runtime_error("SushiSwap transaction value doesn't match the swap");
  // One basis point of extra room below the user's slippage limit.
  const std::uint32_t factor = slippage_bps + 1 >= 10'000 ? 0 : 10'000 - (slippage_bps + 1);
  // With 1,000,000 quoted and 50 bps, the factor is 9,949 and the floor 994,900. At 9,999 bps the
  // floor is 0, and the zero test below still refuses a call that promises nothing.
  const uint256_t floor = quoted_out * factor / 10'000;
  const uint256_t min_out = args[4].as_uint();
  if (min_out == 0 || min_out < floor)
    throw std::runtime_error("SushiSwap route's minimum output is below your slippage limit");
  return min_out;
}

// endpoint_ is declared before http_, so it is already filled here; the parameter has been moved
// from.
Client::Client(dex_service::Endpoint endpoint)
    : endpoint_(std::move(endpoint)), http_(dex_service::make_client(endpoint_)) {}

Client& shared() {
  static Client client(dex_service::Endpoint{std::string(kApiBase)});
  return client;
}

// The arguments are taken by value because the coroutine still needs them after the request
// suspends it.
Task<SushiQuote> Client::quote(std::uint64_t chain_id, std::optional<Address> token_in,
                               std::optional<Address> token_out, uint256_t amount_in, std::uint32_t slippage_bps,
                               Address sender) {
  const std::string url = fmt::format(
      "{}/{}?tokenIn={}&tokenOut={}&amount={}&maxSlippage={}&sender={}&referrer=zavro", endpoint_.base_url, chain_id,
      or_native(token_in).hex(), or_native(token_out).hex(), to_dec(amount_in),
      fraction_text(slippage_bps), sender.hex());
  auto reply = co_await http_->get(url);
  // The references taken below point into this object, so it has to outlive them.
  const Json parsed = body_json(reply.body);
  if (!reply.ok()) throw std::runtime_error(fmt::format("SushiSwap quote HTTP {}", reply.status_text()));
  const Json& status = at(parsed, "status");
  if (!status.is_string()) throw std::runtime_error("SushiSwap returned an unexpected response");
  const std::string status_text = status.get<std::string>();
  if (status_text == "NoWay") throw std::runtime_error("No SushiSwap route for this pair on this network.");
  if (status_text != "Success") throw std::runtime_error(fmt::format("SushiSwap returned {}", status_text));

  const Json& tx = at(parsed, "tx");
  const Json& to = at(tx, "to");
  std::optional<Address> target;
  if (to.is_string()) target = Address::try_parse(to.get_ref<const std::string&>());
  if (!target) throw std::runtime_error("Sushi: no tx target");
  if (*target != Address::parse(kRouter))
    throw std::runtime_error(fmt::format("SushiSwap returned an unrecognised router {}", target->checksum()));
  const Json& data_field = at(tx, "data");
  SushiQuote out;
  try {
    if (!data_field.is_string()) throw std::invalid_argument("not text");
    out.data = platform::crypto::hex_decode(data_field.get_ref<const std::string&>());
  } catch (const std::exception&) {
    throw std::runtime_error("Sushi: no calldata");
  }
  // A missing value counts as 0, which validate refuses when a nonzero native amount is being
  // sold.
  out.value = u256_field(at(tx, "value")).value_or(0);
  auto assumed = u256_field(at(parsed, "assumedAmountOut"));
  if (!assumed) throw std::runtime_error("Sushi: no output amount");
  out.amount_out = *assumed;
  out.min_out = validate(out.data, out.value, sender, token_in, token_out, amount_in, out.amount_out, slippage_bps);

  if (const Json& tokens = at(parsed, "tokens"); tokens.is_array()) {
    for (const Json& token : tokens) {
      const Json& symbol = at(token, "symbol");
      // A token without a text symbol is skipped, separator included.
      if (!symbol.is_string()) continue;
      if (!out.route.empty()) out.route += " → ";
      out.route += symbol.get<std::string>();
    }
  }
  // A negative, fractional or absent figure leaves kDefaultGas in place.
  if (const Json& gas = at(parsed, "gasSpent"); gas.is_number_unsigned() ||
                                                 (gas.is_number_integer() && gas.get<std::int64_t>() >= 0))
    out.gas = gas.get<std::uint64_t>();
  // Only the size is kept: -0.02 becomes 0.02.
  if (const Json& impact = at(parsed, "priceImpact"); impact.is_number()) out.price_impact = std::fabs(impact.get<double>());
  co_return out;
}

}  // namespace zavro::web3::sushi
