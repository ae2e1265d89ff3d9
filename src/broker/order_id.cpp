/*
 * Pulls the id of a newly placed order out of a venue's JSON reply. extract_order_id tries the
 * shape that belongs to the platform first and, except for a Bitfinex array, falls back to
 * generic, which searches common member names and then a wrapper object. Apart from Kraken's txid
 * text, candidates go through as_id, which decides what counts as an id. No state is kept between
 * calls.
 */
#include "broker/order_id.hpp"

#include <array>
#include <string_view>

namespace zavro::broker::order_id {

std::optional<std::string> as_id(const nlohmann::json& v) {
  if (v.is_string()) {
    auto s = v.get<std::string>();
    if (!s.empty()) return s;
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      // Integers parsed without a minus sign are held as unsigned, so the range is checked here:
      // 9223372036854775807 passes and 9223372036854775808 gives nothing.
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
  for (auto key : keys) {
    const auto it = reply.find(key);
    if (it == reply.end()) continue;
    // A member that is present but holds no usable id, such as null or an empty string, does not
    // end the search; the next key is tried.
    if (auto id = as_id(*it)) return id;
    if (it->is_array() && !it->empty())
      if (auto id = as_id(it->front())) return id;
  }
  // The first wrapper that exists is the one followed, and the same search then runs inside it.
  auto nested = reply.find("result");
  if (nested == reply.end()) nested = reply.find("data");
  if (nested == reply.end()) nested = reply.find("order");
  if (nested != reply.end() && nested->is_object()) return generic(*nested);
  return std::nullopt;
}

std::optional<std::string> extract_order_id(std::optional<helix::platform::PlatformId> platform,
                                            const nlohmann::json& reply) {
  using helix::platform::PlatformId;
  if (platform == PlatformId::Kraken && reply.is_object()) {
    const auto it = reply.find("txid");
    if (it != reply.end() && it->is_array() && !it->empty() && it->front().is_string())
      return it->front().get<std::string>();
  }
  // Binance follows and cancels an order only by "SYMBOL:orderId", the form
  // its adapter hands out; the bare number finds a filled order nowhere.
  if (platform == PlatformId::Binance && reply.is_object()) {
    const auto symbol = reply.find("symbol");
    const auto number = reply.find("orderId");
    // Symbol "BTCUSDT" with orderId 28 becomes "BTCUSDT:28".
    if (symbol != reply.end() && symbol->is_string() && !symbol->get_ref<const std::string&>().empty() &&
        number != reply.end())
      if (auto id = as_id(*number)) return symbol->get<std::string>() + ":" + *id;
  }
  // Bitfinex answers with a notification array whose fifth element lists
  // the orders made, each a row that starts with its id.
  if (platform == PlatformId::Bitfinex && reply.is_array()) {
    if (reply.size() > 4 && reply[4].is_array() && !reply[4].empty() && reply[4].front().is_array() &&
        !reply[4].front().empty())
      if (auto id = as_id(reply[4].front().front())) return id;
    // generic reads objects only, so it could find nothing in an array.
    return std::nullopt;
  }
  if (platform == PlatformId::Cryptocom && reply.is_object()) {
    const auto it = reply.find("order_id");
    if (it != reply.end())
      if (auto id = as_id(*it)) return id;
  }
  return generic(reply);
}

}  // namespace zavro::broker::order_id
