#pragma once
// What an order does, read once for the venue's kind: buy or sell on a spot
// or perpetuals venue; buy or sell of the YES or the NO contract on a
// prediction venue. Kept apart from the gate so that the valuation can read
// it without the gate's coroutine header.

namespace zavro::broker::gate {

enum class Action { buy, sell };
enum class Contract { none, yes, no };

struct Side {
  Action action = Action::buy;
  Contract contract = Contract::none;
  friend bool operator==(const Side&, const Side&) = default;
};

}  // namespace zavro::broker::gate
