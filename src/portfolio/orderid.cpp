/*
 * Finds the order id in a venue's JSON reply and gives it as text, or nothing. Two venues first
 * get a look at their own top-level key; failing that, a general search tries known key names and
 * then descends into a wrapper object.
 */
#include "portfolio/orderid.hpp"

#include <array>
#include <string_view>

namespace zavro::portfolio::orderid {

std::optional<std::string> as_id(const nlohmann::json& v) {
  if (v.is_string()) {
    auto s = v.get<std::string>();
    if (!s.empty()) return s;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      // An unsigned id must also fit a signed 64-bit integer: 9223372036854775807 is accepted, one
      // more gives nothing.
      if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return std::to_string(n);
    }
    return std::to_string(v.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::string> generic(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  constexpr std::array<std::string_view, 6> keys{"order_id", "orderId", "ordId", "id", "txid", "client_oid"};
  // The first key with a usable value wins; one holding null or an empty string falls through to
  // the next.
  for (auto key : keys) {
    const auto it = reply.find(key);
    if (it == reply.end()) continue;
    if (auto id = as_id(*it)) return id;
    if (it->is_array() && !it->empty())
      if (auto id = as_id(it->front())) return id;
  }
  // "data" is tried only when "result" is absent, so a "result" that is not an object ends the
  // search.
  auto nested = reply.find("result");
  if (nested == reply.end()) nested = reply.find("data");
  if (nested != reply.end() && nested->is_object()) return generic(*nested);
  return std::nullopt;
}

std::optional<std::string> extract_order_id(std::optional<helix::platform::PlatformId> platform,
                                            const nlohmann::json& reply) {
  using helix::platform::PlatformId;
  // This runs before the general search, which would prefer an "order_id" standing beside "txid".
  if (platform == PlatformId::Kraken && reply.is_object()) {
    const auto it = reply.find("txid");
    if (it != reply.end() && it->is_array() && !it->empty() && it->front().is_string())
      return it->front().get<std::string>();
  }
  if (platform == PlatformId::Cryptocom && reply.is_object()) {
    const auto it = reply.find("order_id");
    if (it != reply.end())
      if (auto id = as_id(*it)) return id;
  }
  return generic(reply);
}

}  // namespace zavro::portfolio::orderid
