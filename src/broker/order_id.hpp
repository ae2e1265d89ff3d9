#pragma once
// The venue's order id in the reply of place_order, as each venue writes
// it; the gate reads an order as placed only when this finds one.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "helix/platform.hpp"

namespace zavro::broker::order_id {

// A non-empty string as it is, an integer that fits 64 bits in decimal;
// nothing else.
std::optional<std::string> as_id(const nlohmann::json& value);
// Looks for order_id, orderId, ordId, id, txid, client_oid (or the first
// element of an array there), then inside "result", else inside "data".
std::optional<std::string> generic(const nlohmann::json& reply);
// Kraken's "txid" array, Crypto.com's "order_id", Binance's "symbol" and
// "orderId" as "SYMBOL:orderId", and the first order row's id in Bitfinex's
// notification array first, then generic().
std::optional<std::string> extract_order_id(std::optional<helix::platform::PlatformId> platform,
                                            const nlohmann::json& reply);

}  // namespace zavro::broker::order_id
