#pragma once
// The companion bridge as the live feeds see it: its latest quote per venue
// and pair, taken from "ticker" envelopes, and its broadcast bus to live
// clients. The bus hands every listener the same shared envelope.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "ws/envelope.hpp"

namespace zavro::bridge {

struct Quote {
  double bid = 0;
  double ask = 0;
  double last = 0;
  std::int64_t ts_ms = 0;
};

// Updates the quote cache from a ticker envelope, then broadcasts the
// envelope to every listener; dropped when nobody listens. Never fails.
void publish(std::shared_ptr<const ws::WsEnvelope> envelope);

// The cached quote of a venue and pair.
std::optional<Quote> cached_quote(std::string_view platform, std::string_view pair);

using Listener = std::function<void(const std::shared_ptr<const ws::WsEnvelope>&)>;
// A live client of the bus; its id ends it with unlisten().
std::uint64_t listen(Listener listener);
void unlisten(std::uint64_t id);

}  // namespace zavro::bridge
