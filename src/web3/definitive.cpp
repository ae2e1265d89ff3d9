/*
 * Sends swap quotes and orders to a trading service over HTTPS, and checks the typed data it
 * returns before a wallet signs it. An executable swap runs in a fixed order: Client::order_quote
 * fetches the terms, the caller runs validate_order and, when a permit came along,
 * validate_permit, the wallet signs, then submit_order posts the result and order_status is polled
 * for the outcome. The Client methods do not call the validators themselves. Requests of one
 * client share a pacer and take their key from the key source just before they are sent, while
 * Client::quote also keeps indicative prices in a short-lived cache.
 */
#include "web3/definitive.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "platform/json.hpp"
#include "platform/page_error.hpp"
#include "web3/definitive_build_config.hpp"
#include "web3/uniswap.hpp"

namespace zavro::web3::definitive {

namespace {

using dex_service::body_json;
using dex_service::lenient_number;

// at() returns a reference even for a missing field, so the null it hands out must have static
// lifetime.
const Json kNull;

// Looks up a field without throwing: a missing key, or a parent that is no object, gives null.
// Lookups can therefore be nested: if "to" is absent, at(at(parsed, "to"), "amount") is null and
// lenient_number makes it 0. The result points into `value`, so the document passed in must
// outlive it; a temporary would leave it dangling.
const Json& at(const Json& value, std::string_view key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// "message", else "error", else nothing: what the service says went wrong.
std::string service_message(const Json& body) {
  // A "message" that is present but not a string does not end the search; "error" is still tried.
  if (const Json& message = at(body, "message"); message.is_string()) return message.get<std::string>();
  if (const Json& error = at(body, "error"); error.is_string()) return error.get<std::string>();
  return {};
}

// The returned view refers to a string literal in chain_name, so callers may hold it for any
// length of time.
std::string_view chain_or_throw(std::uint64_t chain_id) {
  auto name = chain_name(chain_id);
  if (!name) throw std::runtime_error(fmt::format("Definitive: unsupported chain {}", chain_id));
  return *name;
}

// An absent asset stands for the chain's native coin, which the service takes as the kNative
// placeholder address.
std::string asset_text(const std::optional<Address>& asset) {
  return asset ? asset->hex() : std::string(kNative);
}

// A chain id as typed data carries it: a non-negative integer, or decimal
// digits with an optional leading "+".
std::optional<std::uint64_t> typed_chain_id(const Json& value) {
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // reading one above the int64 maximum as signed would change it.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  // Just one sign is dropped: "+8453" gives 8453, "+" alone is refused as empty, and in "++1" the
  // second sign fails the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The bound is tested before multiplying, since unsigned arithmetic would wrap silently. With
    // out at 1844674407370955161, a next digit of 5 gives exactly the 64-bit maximum and passes,
    // while a 6 lowers the bound to 1844674407370955160 and is refused.
    if (out > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

// 20 bytes of hex, with or without "0x", in either letter case.
std::optional<Address> typed_address(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return Address::try_parse(value.get_ref<const std::string&>());
}

// Compares parsed addresses, not their text, so letter case plays no part. A missing or malformed
// field counts as a mismatch.
bool is_address(const Json& value, const Address& expected) {
  auto got = typed_address(value);
  return got && *got == expected;
}

// A seconds value wider than 64 bits saturates: it is far in the future.
std::optional<std::uint64_t> typed_seconds(const Json& value) {
  auto wide = dex_service::u256_field(value);
  if (!wide) return std::nullopt;
  // The comparison is made in 256 bits before narrowing. A plain cast of 2^64 + 5 would yield 5;
  // here it becomes the 64-bit maximum, which the upper limits in the validators then refuse.
  const uint256_t cap = std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*wide > cap ? cap : *wide);
}

// `message` tells the user which of the two documents, order or permit, could not be read.
Json parse_typed(std::string_view text, const char* message) {
  Json parsed = platform::json::parse_outside_or_discarded(text);
  if (parsed.is_discarded()) throw std::runtime_error(message);
  return parsed;
}

}  // namespace

// Quote requests take their chain from this table through chain_or_throw, so a chain without a
// case here is refused before anything is sent.
std::optional<std::string_view> chain_name(std::uint64_t chain_id) {
  switch (chain_id) {
    case 1: return "ethereum";
    case 137: return "polygon";
    case 8453: return "base";
    case 42161: return "arbitrum";
    case 43114: return "avalanche";
    default: return std::nullopt;
  }
}

// The ordered JSON type keeps fields in the order they are inserted, so the order of these
// assignments is the order of the output.
nlohmann::ordered_json to_json(const OrderStatus& status) {
  nlohmann::ordered_json out;
  out["state"] = status.state;
  out["status"] = status.status;
  // A default-constructed JSON value is null, so the field is written even when there is no reason
  // to give.
  out["reason"] = status.reason ? nlohmann::ordered_json(*status.reason) : nlohmann::ordered_json();
  out["received"] = status.received && std::isfinite(*status.received) ? nlohmann::ordered_json(*status.received)
                                                                        : nlohmann::ordered_json();
  return out;
}

// The returned function may outlive the text behind `built_in`, so it captures a copy. It reads
// the environment on each call, not once at creation.
KeySource configured_key(std::string_view built_in) {
  return [built = std::string(built_in)]() -> std::optional<std::string> {
    // A variable that is set but empty counts as not set and falls through to the built-in value.
    // The name is copied into a std::string because getenv needs a terminated C string.
    if (const char* set = std::getenv(std::string(kApiKeyVariable).c_str()); set && *set) return std::string(set);
    if (!built.empty()) return built;
    return std::nullopt;
  };
}

KeySource deployment_key() { return configured_key(build_config::kApiKey); }

// Compares the key with a template, position by position: 'a' in the template stands for a
// lower-case letter, 'x' for a hex digit in either case, and another character for itself. So 'F'
// passes against 'x' but not against 'a'. Equal lengths are required first, which keeps the index
// inside both texts.
bool is_api_key(std::string_view key) {
  // The same shape the build's configuration checks a built-in key against.
  constexpr std::string_view kShape = build_config::kApiKeyShape;
  if (key.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool ok = kShape[i] == 'a'   ? (c >= 'a' && c <= 'z')
                    : kShape[i] == 'x' ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
                                       : c == kShape[i];
    if (!ok) return false;
  }
  return true;
}

// Members are initialised in the order the class declares them, so endpoint_ must stay declared
// ahead of http_, which is built from the member because the parameter has already been moved
// from. The clock is held by reference and must outlive the client.
Client::Client(dex_service::Endpoint endpoint, KeySource key, platform::runtime::Clock& clock)
    : endpoint_(std::move(endpoint)),
      key_(std::move(key)),
      clock_(clock),
      http_(dex_service::make_client(endpoint_)),
      pacer_(clock, std::chrono::milliseconds(220)),
      cache_(std::chrono::seconds(10), 1024) {}

// The local static is built once, even when threads race for the first call. Sharing one client
// matters, because the request spacing and the quote cache belong to the client and not to the
// process.
Client& shared() {
  static Client client(dex_service::Endpoint{std::string(kApiBase)}, deployment_key());
  return client;
}

// Asks the key source anew for each request. The error for a malformed key names the variable and
// leaves the value out.
std::string Client::api_key() const {
  auto key = key_();
  if (!key || key->empty()) throw platform::NotConfigured(std::string(kNoKey));
  // The key goes into a request header: a value of another form (a line
  // break, a stray character) is refused, and never written anywhere.
  if (!is_api_key(*key))
    throw platform::NotConfigured(
        "Definitive isn't set up in this build: the configured HELIX_DEFINITIVE_API_KEY isn't a Definitive API key.");
  return *key;
}

// Fetches an indicative price, from the cache when one is fresh enough. The arguments are taken by
// value so that the coroutine owns them across its suspensions.
Task<Quote> Client::quote(std::string target_asset, std::string contra_asset, std::uint64_t chain_id,
                          double quantity, bool sell) {
  const std::string chain(chain_or_throw(chain_id));
  const std::string side = sell ? "sell" : "buy";
  // The rounded text is both what is sent and part of the cache key, so quantities that round
  // alike share one entry: 1.2345678 and 1.2345679 both become "1.234568".
  const std::string qty = fmt::format("{:.6f}", quantity);
  const std::string key = fmt::format("{}:{}:{}:{}:{}", chain, target_asset, contra_asset, side, qty);
  // The cache sweeps old entries on insert, not on lookup, so the age has to be tested here. Ages
  // are cut to whole seconds: an entry 9.9 s old counts as 9 and is used, one 10 s old is fetched
  // again. A hit takes no pacing slot.
  if (auto hit = cache_.find(key); hit && dex_service::whole_seconds(hit->stored, clock_.monotonic()) < 10)
    co_return hit->value;

  // Read before the wait, so a missing key fails at once and does not use up a slot that delays
  // other requests.
  const std::string api = api_key();
  co_await pacer_.wait();
  Json body = {{"targetChain", chain}, {"contraChain", chain}, {"targetAsset", target_asset},
               {"contraAsset", contra_asset}, {"side", side}, {"qty", qty}, {"orderType", "market"}};
  platform::http::Headers headers{{"x-definitive-api-key", api}};
  const std::string url = endpoint_.base_url + "/quote";
  auto reply = co_await http_->post_json(url, body.dump(), std::move(headers));
  // Parsed before the status is looked at, because an error reply may carry the service's
  // explanation. A body that is not JSON becomes null and adds no text to the error.
  const Json parsed = body_json(reply.body);
  if (!reply.ok())
    throw std::runtime_error(
        fmt::format("Definitive quote HTTP {} {}", reply.status_text(), service_message(parsed)));
  Quote out{lenient_number(at(at(parsed, "from"), "amount")), lenient_number(at(at(parsed, "to"), "amount")),
            lenient_number(at(at(parsed, "to"), "notional"))};
  // Absent or unreadable amounts were read as 0 and end here; the negated form refuses NaN as
  // well. Throwing before the cache is filled keeps a bad reply from being served again.
  if (!(out.from_amount > 0) || !(out.to_amount > 0)) throw std::runtime_error("Definitive returned an empty quote");
  // The clock is read again, so the ten seconds run from the arrival of the reply and not from the
  // request.
  cache_.put(key, clock_.monotonic(), out);
  co_return out;
}

// The common path of order_quote and submit_order: key, pacing slot, request, status check. A
// successful reply that is not JSON comes back as null, so callers must test the fields they need.
// A failed request is not repeated here.
Task<Json> Client::post(std::string path, Json body) {
  const std::string api = api_key();
  co_await pacer_.wait();
  platform::http::Headers headers{{"x-definitive-api-key", api}};
  const std::string url = endpoint_.base_url + path;
  auto reply = co_await http_->post_json(url, body.dump(), std::move(headers));
  Json parsed = body_json(reply.body);
  if (!reply.ok())
    throw std::runtime_error(fmt::format("Definitive HTTP {} {}", reply.status_text(), service_message(parsed)));
  co_return parsed;
}

// Asks for terms the wallet can sign. The side is fixed to "sell", so target_asset is what the
// wallet gives up, `quantity` is counted in it, and contra_asset is what it receives.
Task<OrderQuote> Client::order_quote(std::uint64_t chain_id, std::optional<Address> target_asset,
                                     std::optional<Address> contra_asset, std::string quantity,
                                     double max_slippage, Address funder) {
  const std::string chain(chain_or_throw(chain_id));
  // Slippage goes out as a fraction with four decimals, so 0.005 is sent as "0.0050". The quantity
  // is passed on exactly as the caller wrote it.
  Json request = {{"targetChain", chain},
                  {"contraChain", chain},
                  {"targetAsset", asset_text(target_asset)},
                  {"contraAsset", asset_text(contra_asset)},
                  {"side", "sell"},
                  {"qty", quantity},
                  {"orderType", "market"},
                  {"maxSlippage", fmt::format("{:.4f}", max_slippage)},
                  {"funderAddress", funder.hex()}};
  // post() consumes its body, so a copy is sent and the original kept for the result, from which
  // submit_order repeats the same terms.
  Json sent = request;
  // The references taken below point into this object, so it has to stay a named local.
  const Json reply = co_await post("/quote", std::move(sent));
  const Json& evm = at(reply, "evm");
  const Json& order = at(evm, "orderTypedData");
  // The order arrives as JSON text inside a JSON string. It is kept unparsed because submit_order
  // sends the same text back.
  if (!order.is_string() || order.get_ref<const std::string&>().empty())
    throw std::runtime_error("Definitive returned no order to sign");
  const Json& quote_id = at(reply, "quoteId");
  if (!quote_id.is_string()) throw std::runtime_error("Definitive returned no quote id");
  OrderQuote out;
  out.quote_id = quote_id.get<std::string>();
  out.order_typed_data = order.get<std::string>();
  // An absent or empty permit means none is requested, and the optional stays unset.
  if (const Json& permit = at(evm, "permitTypedData"); permit.is_string() && !permit.get_ref<const std::string&>().empty())
    out.permit_typed_data = permit.get<std::string>();
  out.to_amount = lenient_number(at(at(reply, "to"), "amount"));
  // The sign is dropped, so callers get the size of the impact: -0.012 and 0.012 both give 0.012.
  // A missing estimate reads as 0.
  out.price_impact = std::fabs(lenient_number(at(reply, "estimatedPriceImpact")));
  if (!(out.to_amount > 0)) throw std::runtime_error("Definitive returned an empty quote");
  out.request = std::move(request);
  co_return out;
}

// Builds the order on the stored request, so the submitted terms are those that were quoted, and
// adds the quote id, the signed text and its signature.
Task<std::string> Client::submit_order(OrderQuote quote, std::string order_signature,
                                       std::optional<std::string> permit_signature) {
  Json body = quote.request;
  body["quoteId"] = quote.quote_id;
  body["userSignature"] = order_signature;
  body["evmOrderTypedData"] = quote.order_typed_data;
  // The permit and its signature go together or not at all; with just one of them present, both
  // fields are left out.
  if (permit_signature && quote.permit_typed_data) {
    body["evmPermitTypedData"] = *quote.permit_typed_data;
    body["evmPermitSignature"] = *permit_signature;
  }
  const Json reply = co_await post("/order", std::move(body));
  const Json& id = at(reply, "orderId");
  // At this point the service has already answered with success, so this error does not mean that
  // no order was placed.
  if (!id.is_string()) throw std::runtime_error("Definitive accepted the order but returned no id");
  co_return id.get<std::string>();
}

Task<OrderStatus> Client::order_status(std::string order_id) {
  // The id becomes part of the path: nothing in it may climb out of it.
  for (char c : order_id) {
    // Letters, digits, "-" and "_" pass; an id such as "../x" is refused at its first character,
    // before a key is read or a slot taken.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) throw std::runtime_error("Invalid order id");
  }
  const std::string api = api_key();
  co_await pacer_.wait();
  platform::http::Headers headers{{"x-definitive-api-key", api}};
  const std::string url = endpoint_.base_url + "/orders/" + order_id;
  auto reply = co_await http_->get(url, std::move(headers));
  const Json parsed = body_json(reply.body);
  if (!reply.ok()) throw std::runtime_error(fmt::format("Definitive order lookup HTTP {}", reply.status_text()));
  const Json& order = at(parsed, "order");
  OrderStatus out;
  const Json& status = at(order, "status");
  // A missing or non-text status gets the unspecified name and thereby ends up as "pending".
  out.status = status.is_string() ? status.get<std::string>() : "ORDER_STATUS_UNSPECIFIED";
  // Just the listed statuses are final. Any other one, including a status this code does not know,
  // is reported as "pending", so a caller that polls keeps asking.
  if (out.status == "ORDER_STATUS_FILLED")
    out.state = "filled";
  else if (out.status == "ORDER_STATUS_REJECTED" || out.status == "ORDER_STATUS_CANCELLED" ||
           out.status == "ORDER_STATUS_TERMINATED")
    out.state = "failed";
  else
    out.state = "pending";
  // The order was placed as a sell, so the contra side is what the wallet receives. This is read
  // whatever the state, so a pending order can show an amount; zero leaves the field unset.
  const double received = lenient_number(at(at(order, "filled"), "contraAmount"));
  if (received > 0) out.received = received;
  const std::string reason = text_or_empty(at(order, "closeReason"));
  if (!reason.empty()) out.reason = reason;
  co_return out;
}

// Compares the typed data with what the caller asked for, field by field, and throws on the first
// group that fails. A missing or malformed field reads as null and so counts as a mismatch.
void validate_order(std::string_view typed_data, std::uint64_t chain_id, const Address& swapper,
                    const Address& from_token, const uint256_t& from_amount, const std::optional<Address>& to_token,
                    std::uint64_t now_s) {
  const Json typed = parse_typed(typed_data, "Definitive order isn't valid typed data");
  const Json& domain = at(typed, "domain");
  const Json& message = at(typed, "message");
  // An order that pays out the native coin names this placeholder as its toToken, matching what
  // order_quote sends for an absent asset.
  const Address native = Address::parse(kNative);
  // The recipient has to be the swapper itself, so the proceeds cannot go to another address. The
  // sold amount must be equal, not merely within a limit, and is compared as a full 256-bit
  // integer.
  const bool matches =
      typed_chain_id(at(domain, "chainId")) == chain_id && at(typed, "primaryType") == "FlashOrder" &&
      is_address(at(domain, "verifyingContract"), Address::parse(kSettlement)) &&
      is_address(at(message, "swapper"), swapper) && is_address(at(message, "recipient"), swapper) &&
      is_address(at(message, "vault"), Address::parse(kVault)) && is_address(at(message, "fromToken"), from_token) &&
      dex_service::u256_field(at(message, "fromAmount")) == from_amount &&
      is_address(at(message, "toToken"), to_token ? *to_token : native);
  if (!matches) throw std::runtime_error("Definitive's order doesn't match the requested swap — not signing it");
  const auto deadline = typed_seconds(at(message, "deadline"));
  // With now_s at 1000, deadlines from 1001 to 4600 pass; 1000 has already expired and 4601 is
  // more than an hour ahead.
  if (!deadline || *deadline <= now_s || *deadline > now_s + 3600)
    throw std::runtime_error("Definitive's order has an unexpected deadline");
}

// Works like validate_order, but treats the amount as a ceiling: when 500 units are sold, a permit
// for 500 or 400 passes and one for 501 is refused.
void validate_permit(std::string_view typed_data, std::uint64_t chain_id, const Address& token,
                     const uint256_t& amount_in, std::uint64_t now_s) {
  const Json typed = parse_typed(typed_data, "Definitive permit isn't valid typed data");
  const Json& domain = at(typed, "domain");
  const Json& message = at(typed, "message");
  const Json& details = at(message, "details");
  const auto amount = dex_service::u256_field(at(details, "amount"));
  // With now_s at 1000 and a lifetime of 86400 s, this must lie between 1001 and 87400.
  const auto expiration = typed_seconds(at(details, "expiration"));
  // The raw field is kept beside its parsed form to tell absent from unreadable: a null or missing
  // value leaves the time limit to `expiration`, while one that does not parse refuses the permit.
  const Json& sig_deadline = at(message, "sigDeadline");
  const auto signature_deadline = typed_seconds(sig_deadline);
  // The wallet is asked to let the settlement contract pull this token: no
  // more than this swap sells, and not for long.
  const bool within_time = expiration && *expiration > now_s && *expiration <= now_s + kPermitLifetimeS &&
                           (sig_deadline.is_null() || (signature_deadline && *signature_deadline > now_s &&
                                                       *signature_deadline <= now_s + kPermitLifetimeS));
  const bool matches = is_address(at(domain, "verifyingContract"), uniswap::permit2()) &&
                       typed_chain_id(at(domain, "chainId")) == chain_id &&
                       is_address(at(message, "spender"), Address::parse(kSettlement)) &&
                       is_address(at(details, "token"), token) && amount && *amount <= amount_in && within_time;
  if (!matches)
    throw std::runtime_error("Definitive's Permit2 request doesn't match this swap — not signing it");
}

}  // namespace zavro::web3::definitive
