/*
 * Gets one swap quote through a signed GET request and turns the JSON reply into exact integers.
 * Client::quote looks in its cache first; on a miss it reads the credentials off the shared
 * worker, waits its turn at the pacer, stamps and signs the path, sends it, and hands the reply's
 * "data" to parse_quote. That order matters, because the timestamp is part of the signature and
 * must be taken after the waits. Only a quote that passed every check is cached, so a failure is
 * tried afresh on the next call.
 */
#include "web3/okx_dex.hpp"

#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "vault/keychain_backend.hpp"
#include "platform/text.hpp"

namespace zavro::web3::okx_dex {

namespace {

using Json = nlohmann::json;
using dex_service::body_json;

const Json kNull;

// Lookups can be chained without checks: a missing key or a non-object gives kNull, and looking
// inside kNull gives kNull again. The result refers into `value`, which must outlive it.
const Json& at(const Json& value, std::string_view key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Takes a JSON string only, so the number 18 is refused while "18" and "+18" give 18. The range
// test runs after each digit, which keeps `out` small however long the text is: "256" goes 2, 25,
// 256 and stops there. An empty string, a lone "+", a minus sign or a decimal point gives nullopt.
std::optional<std::uint8_t> decimals(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    out = out * 10 + static_cast<unsigned>(c - '0');
    if (out > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(out);
}

std::optional<uint256_t> amount(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return dex_service::parse_uint_text(value.get_ref<const std::string&>());
}

// The order must match the fields of Credentials, which credentials() fills by position. In upper
// case the same names serve as environment variables, such as OKX_DEX_API_KEY.
constexpr std::array<std::string_view, 4> kItems = {"okx_dex_api_key", "okx_dex_secret_key", "okx_dex_passphrase",
                                                    "okx_dex_project_id"};

}  // namespace

CredentialSource keychain_credentials() {
  return {[](std::string_view item) { return vault::keychain_backend::get_key(item); }, false};
}

Credentials credentials(const CredentialSource& source) {
  std::array<std::string, 4> values;
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    std::optional<std::string> value;
    try {
      value = source.read(kItems[i]);
    } catch (const std::exception&) {
      // A keychain that cannot be read counts as an item not stored.
    }
    // A blank value counts as missing and falls through to the environment or the error. A value
    // that passes is kept as it is, with any surrounding spaces.
    if (value && !blank(*value)) {
      values[i] = std::move(*value);
      continue;
    }
    if (source.environment_fallback) {
      const std::string name = platform::text::to_upper(kItems[i]);
      const char* env = std::getenv(name.c_str());
      if (env && !blank(env)) {
        values[i] = env;
        continue;
      }
    }
    throw std::runtime_error("OKX DEX API credentials aren't set (Settings → Exchanges → OKX DEX).");
  }
  return {std::move(values[0]), std::move(values[1]), std::move(values[2]), std::move(values[3])};
}

// The three parts are joined with no separator, as in "<timestamp>GET/api/v6/...?chainIndex=1...".
// `request_path` has to include the query string exactly as it is sent.
std::string sign(std::string_view secret, std::string_view timestamp, std::string_view method,
                 std::string_view request_path) {
  std::string prehash;
  prehash.append(timestamp).append(method).append(request_path);
  return platform::crypto::base64_encode(platform::crypto::hmac_sha256(secret, prehash));
}

Quote parse_quote(const Json& data) {
  if (!data.is_array() || data.empty()) throw std::runtime_error("OKX DEX returned no route");
  const Json& row = data.front();
  Quote out;
  for (auto [key, field] : {std::pair{"fromTokenAmount", &out.from_amount}, std::pair{"toTokenAmount", &out.to_amount}}) {
    auto value = amount(at(row, key));
    if (!value) throw std::runtime_error(fmt::format("OKX DEX: missing {}", key));
    *field = *value;
  }
  auto from_decimals = decimals(at(at(row, "fromToken"), "decimal"));
  auto to_decimals = decimals(at(at(row, "toToken"), "decimal"));
  if (!from_decimals || !to_decimals) throw std::runtime_error("OKX DEX: missing decimals");
  out.from_decimals = *from_decimals;
  out.to_decimals = *to_decimals;
  out.to_unit_price = platform::json::number_or_zero(at(at(row, "toToken"), "tokenUnitPrice"));
  // A zero on either side is refused, so both amounts of a returned quote are above zero.
  if (out.from_amount == 0 || out.to_amount == 0) throw std::runtime_error("OKX DEX returned an empty quote");
  return out;
}

// http_ is built from the member endpoint_, not from the parameter, which has been moved from by
// then; endpoint_ must therefore stay declared before http_. The clock is held by reference and
// has to outlive the client.
Client::Client(dex_service::Endpoint endpoint, CredentialSource source, platform::runtime::Clock& clock)
    : endpoint_(std::move(endpoint)),
      source_(std::move(source)),
      clock_(clock),
      http_(dex_service::make_client(endpoint_)),
      pacer_(clock, std::chrono::milliseconds(1100)),
      cache_(std::chrono::seconds(15), 1024) {}

Client& shared() {
  static Client client(dex_service::Endpoint{std::string(kApiBase)}, keychain_credentials());
  return client;
}

Task<Quote> Client::quote(std::uint64_t chain_id, Address from_token, Address to_token, uint256_t amount_in) {
  // One string serves as both the cache key and the request's query, so anything that changes the
  // answer must be part of it.
  const std::string query = fmt::format("chainIndex={}&fromTokenAddress={}&toTokenAddress={}&amount={}&swapMode=exactIn",
                                        chain_id, from_token.hex(), to_token.hex(), to_dec(amount_in));
  // A hit returns before the credentials are read and without taking a pacer turn. Age is measured
  // on the monotonic clock, so setting the wall clock doesn't affect it.
  if (auto hit = cache_.find(query); hit && dex_service::whole_seconds(hit->stored, clock_.monotonic()) < 15)
    co_return hit->value;

  // The keychain may wait on an unlock prompt; not on a shared worker.
  auto read = [source = source_] { return credentials(source); };
  // Read again on each miss, so newly stored credentials apply from the next request. A missing
  // item throws here, before the pacer is used.
  const Credentials creds = co_await platform::runtime::run_blocking(std::move(read));
  co_await pacer_.wait();
  const std::string path = std::string(kQuotePath) + "?" + query;
  const std::string timestamp = platform::json::rfc3339_from_ms(clock_.now_ms());
  platform::http::Headers headers{{"OK-ACCESS-KEY", creds.api_key},
                                  {"OK-ACCESS-SIGN", sign(creds.secret_key, timestamp, "GET", path)},
                                  {"OK-ACCESS-TIMESTAMP", timestamp},
                                  {"OK-ACCESS-PASSPHRASE", creds.passphrase},
                                  {"OK-ACCESS-PROJECT", creds.project_id}};
  const std::string url = endpoint_.base_url + path;
  auto reply = co_await http_->get(url, std::move(headers));
  const Json parsed = body_json(reply.body);
  // `code` and `msg` refer into `parsed`, so it has to stay a named local. Success needs the
  // string "0": a missing code or the number 0 is treated as a failure even with a good HTTP
  // status.
  const Json& code = at(parsed, "code");
  if (!reply.ok() || code != "0") {
    const Json& msg = at(parsed, "msg");
    const std::string code_text = code.is_string() ? code.get<std::string>() : std::string();
    const std::string msg_text =
        msg.is_string() && !msg.get_ref<const std::string&>().empty() ? msg.get<std::string>() : "request failed";
    throw std::runtime_error(fmt::format("OKX DEX {} {}: {}", reply.status_text(), code_text, msg_text));
  }
  Quote out = parse_quote(at(parsed, "data"));
  cache_.put(query, clock_.monotonic(), out);
  co_return out;
}

}  // namespace zavro::web3::okx_dex
