/*
 * Speaks JSON-RPC to a chain's node over HTTP and converts between its hex texts and native
 * values. for_chain picks the endpoint, request and batch wrap their calls with call_object and
 * send them through post, and the parse functions read the results. A failed exchange throws; a
 * node's error for one call becomes an RpcError, thrown by request but returned in place by batch.
 * The test node and the extra CA text are process-wide, each behind its own mutex, and are read
 * when an Rpc is built, so set them first.
 */
#include "web3/rpc.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/http.hpp"
#include "platform/text.hpp"

namespace zavro::web3::rpc {

namespace {

using nlohmann::json;
namespace http = platform::http;

std::mutex g_ca_mutex;
std::string g_extra_ca;

std::mutex g_node_mutex;
std::optional<TestNode> g_test_node;

std::optional<TestNode> test_node() {
  std::lock_guard lock(g_node_mutex);
  return g_test_node;
}

std::string extra_ca() {
  std::lock_guard lock(g_ca_mutex);
  return g_extra_ca;
}

// Options the client refuses with an exception do not stop the Rpc from being built: they are
// dropped as a whole and a default client takes over.
std::unique_ptr<http::HttpClient> make_client(const http::ClientOptions& options) {
  try {
    return std::make_unique<http::HttpClient>(options);
  } catch (const std::exception&) {
    return std::make_unique<http::HttpClient>();
  }
}

http::ClientOptions default_options() {
  http::ClientOptions options;
  options.timeout = Rpc::kTimeout;
  options.extra_ca_pem = extra_ca();
  return options;
}

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

using platform::text::hex_digit;

json call_object(const std::string& method, json params, json id) {
  return json{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

}  // namespace

// --- RpcError -----------------------------------------------------------------

RpcError::RpcError(std::string message, std::optional<std::string> data)
    : std::runtime_error(std::move(message)), data_(std::move(data)) {}

// Accepts an error of whatever shape: without a text message the default one stays. Revert data is
// kept only if it is an even number of hex digits, so a node that puts prose in that member yields
// an error without data. The text 0x alone passes as zero digits.
RpcError RpcError::from_value(const json& error) {
  std::string message = "RPC error";
  const json* hex_text = nullptr;
  if (error.is_object()) {
    if (auto m = error.find("message"); m != error.end() && m->is_string()) message = m->get<std::string>();
    if (auto d = error.find("data"); d != error.end()) {
      if (d->is_string()) {
        hex_text = &*d;
      } else if (d->is_object()) {
        // Some nodes nest the revert data one level deeper.
        if (auto inner = d->find("data"); inner != d->end() && inner->is_string()) hex_text = &*inner;
      }
    }
  }
  std::optional<std::string> data;
  if (hex_text) {
    const auto& text = hex_text->get_ref<const std::string&>();
    std::string_view digits = text;
    if (digits.substr(0, 2) == "0x") digits.remove_prefix(2);
    const bool hex = digits.size() % 2 == 0 &&
                     std::all_of(digits.begin(), digits.end(), [](char c) { return hex_digit(c) >= 0; });
    if (hex) data = platform::crypto::hex_decode(digits);
  }
  return RpcError(std::move(message), std::move(data));
}

// --- CallRequest ----------------------------------------------------------------

json CallRequest::to_json() const {
  return json{{"data", "0x" + platform::crypto::hex_encode(data)},
              {"from", from.hex()},
              {"to", to.hex()},
              {"value", to_hex(value)}};
}

// --- Rpc --------------------------------------------------------------------------

Rpc::Rpc(std::string url) : url_(std::move(url)), client_(make_client(default_options())) {}

Rpc::Rpc(std::string url, const http::ClientOptions& options) : url_(std::move(url)), client_(make_client(options)) {}

Rpc::~Rpc() = default;
Rpc::Rpc(Rpc&&) noexcept = default;
Rpc& Rpc::operator=(Rpc&&) noexcept = default;

// A test node takes precedence over the overrides, and other chains then get a local URL instead
// of their real endpoint, which keeps tests off the public network. Otherwise an override is used
// once trimmed, and one that does not qualify falls back to the chain's built-in endpoint.
Rpc Rpc::for_chain(const Chain& chain, const std::map<std::string, std::string>& overrides) {
  if (const auto node = test_node()) return Rpc(node->chain_id == chain.id ? node->url : "http://127.0.0.1:1");
  if (auto it = overrides.find(std::to_string(chain.id)); it != overrides.end()) {
    const auto url = trim(it->second);
    // Only HTTPS: an endpoint on plain HTTP could be read or rewritten on the way.
    if (url.starts_with("https://")) return Rpc(std::string(url));
  }
  return Rpc(std::string(chain.rpc));
}

// Judges only the HTTP status; errors inside the JSON body are left to request and batch, which
// handle them differently.
Task<json> Rpc::post(json body) {
  const auto response = co_await client_->post_json(url_, body.dump());
  if (!response.ok()) throw std::runtime_error(fmt::format("RPC HTTP {}", response.status_text()));
  co_return response.json();
}

// A node's error arrives as RpcError, with any revert data, and other failures as different
// exceptions. RpcError is itself a runtime_error, so a caller that tells them apart must catch it
// first.
Task<json> Rpc::request(std::string method, json params) {
  const json reply = co_await post(call_object(method, std::move(params), 1));
  if (reply.is_object()) {
    if (auto e = reply.find("error"); e != reply.end()) throw RpcError::from_value(*e);
    if (auto r = reply.find("result"); r != reply.end()) co_return *r;
  }
  throw std::runtime_error("RPC reply without result");
}

Task<std::vector<BatchEntry>> Rpc::batch(std::vector<RpcCall> calls) {
  json body = json::array();
  // The id is the call's index, which is how a reply finds its slot again.
  for (std::size_t i = 0; i < calls.size(); ++i) body.push_back(call_object(calls[i].first, calls[i].second, i));
  const json reply = co_await post(std::move(body));
  if (!reply.is_array()) {
    const json& shown = reply.is_object() && reply.contains("error") ? reply["error"] : reply;
    throw std::runtime_error(fmt::format("RPC returned a non-batch reply: {}", shown.dump()));
  }
  // Servers may answer a batch in any order or leave calls out, so each slot starts as an error.
  // If three calls get replies with ids 2 and 0, slot 1 stays "missing reply" and the result still
  // has three entries.
  std::vector<BatchEntry> entries(calls.size(), BatchEntry(RpcError("missing reply")));
  for (const auto& element : reply) {
    if (!element.is_object()) continue;
    const auto id_it = element.find("id");
    if (id_it == element.end() || !id_it->is_number_integer()) continue;
    // A negative id is a number_integer that is not unsigned.
    if (!id_it->is_number_unsigned() && id_it->get<std::int64_t>() < 0) continue;
    const auto id = id_it->get<std::uint64_t>();
    // Ids come from the server, so one beyond the calls sent must not be used as an index.
    if (id >= calls.size()) continue;
    if (auto e = element.find("error"); e != element.end()) {
      entries[id] = RpcError::from_value(*e);
    } else if (auto r = element.find("result"); r != element.end()) {
      entries[id] = *r;
    }
  }
  co_return entries;
}

void use_node_for_tests(std::optional<TestNode> node) {
  std::lock_guard lock(g_node_mutex);
  g_test_node = std::move(node);
}

void trust_extra_ca(std::string pem) {
  std::lock_guard lock(g_ca_mutex);
  g_extra_ca = std::move(pem);
}

// --- conversions ----------------------------------------------------------------

uint256_t parse_u256(const json& value) {
  if (!value.is_string()) throw std::invalid_argument("expected hex quantity");
  const auto& text = value.get_ref<const std::string&>();
  std::string_view digits = text;
  if (digits.substr(0, 2) == "0x") digits.remove_prefix(2);
  // The largest value that can still be shifted by four bits without losing any. After 63 digits
  // of f the result equals this limit, so a 64th is accepted and a 65th throws. Leading zeros do
  // not count against it.
  const uint256_t top_nibble_limit = max_uint(256) >> 4;
  uint256_t result = 0;
  for (char c : digits) {
    if (c == '_') continue;
    const int d = hex_digit(c);
    if (d < 0) throw std::invalid_argument(fmt::format("bad quantity {}: invalid digit found in string", text));
    if (result > top_nibble_limit)
      throw std::invalid_argument(fmt::format("bad quantity {}: number too large to fit in 256 bits", text));
    result = (result << 4) | static_cast<unsigned>(d);
  }
  return result;
}

// Checks the digits itself so that the exception can name the bad character; the position counts
// from after the prefix. The text 0x alone is valid and means no bytes, so callers that need a
// word must check the length.
std::string parse_bytes(const json& value) {
  if (!value.is_string()) throw std::invalid_argument("expected hex bytes");
  std::string_view text = value.get_ref<const std::string&>();
  if (text.substr(0, 2) == "0x") text.remove_prefix(2);
  if (text.size() % 2 != 0) throw std::invalid_argument("bad hex bytes: odd number of digits");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hex_digit(text[i]) < 0)
      throw std::invalid_argument(fmt::format("bad hex bytes: invalid character '{}' at position {}", text[i], i));
  }
  return platform::crypto::hex_decode(text);
}

// Trades precision for range: values beyond 53 bits are rounded where parse_u256 stays exact, and
// a bad digit gives nothing instead of throwing. For 0x1f it computes 1 * 16 + 15 = 31.
std::optional<double> hex_to_f64(std::string_view text) {
  if (text.size() >= 2 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  double value = 0.0;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + d;
  }
  return value;
}

// Builds the call as hex text: the balanceOf selector, then the owner in lower case, left-padded
// to a 32-byte word. A 40-digit address gets 24 zeros in front. The digits are not checked, and a
// longer owner is not shortened.
std::string balance_of_calldata(std::string_view owner) {
  while (owner.starts_with("0x")) owner.remove_prefix(2);
  std::string word(owner);
  for (auto& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word.size() < 64) word.insert(0, 64 - word.size(), '0');
  return "0x70a08231" + word;
}

// Expects raw bytes and does the hex encoding itself, so text that is already hex, such as
// balance_of_calldata returns, would be encoded twice.
json eth_call_params(const Address& to, std::string_view data) {
  json call = json::object();
  call["to"] = to.hex();
  call["data"] = "0x" + platform::crypto::hex_encode(data);
  return json::array({std::move(call), "latest"});
}

}  // namespace zavro::web3::rpc
