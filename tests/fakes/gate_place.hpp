#pragma once
// An adapter's order operations reached the one way the core reaches them:
// through the order gate, with no cap. For an adapter's own tests, which
// read the venue's reply: the reply whenever the adapter returned one, else
// the failure (or the gate's refusal) thrown as broker::Error.
//
//   auto reply = run(fakes::gate_place(adapter(), PlatformId::Okx, {"buy", "BTC-USDT", 1, "limit", 2.0}));

#include <optional>
#include <utility>

#include "broker/order_gate.hpp"

namespace zavro::fakes {

inline broker::Task<broker::Json> gate_place(broker::BrokerAdapter& adapter,
                                             std::optional<helix::platform::PlatformId> venue,
                                             broker::OrderParams params) {
  namespace gate = broker::gate;
  auto checked = co_await gate::prepare(adapter, gate::Request{venue, std::move(params)});
  if (auto* refusal = std::get_if<gate::Refusal>(&checked))
    throw broker::Error(refusal->message, broker::FailureKind::not_sent);
  auto sent = co_await gate::send(adapter, std::get<gate::Checked>(std::move(checked)));
  if (!sent.answered) throw broker::Error(sent.message);
  co_return std::move(sent.reply);
}

inline broker::Task<broker::Json> gate_close(broker::BrokerAdapter& adapter,
                                             std::optional<helix::platform::PlatformId> venue,
                                             broker::Position position) {
  auto sent = co_await broker::gate::close(adapter, venue, std::move(position));
  if (!sent.answered) throw broker::Error(sent.message);
  co_return std::move(sent.reply);
}

// What became of one order sent through the gate with no cap (the order
// must pass the gate's checks).
inline broker::Task<broker::gate::Sent> gate_outcome(broker::BrokerAdapter& adapter,
                                                     std::optional<helix::platform::PlatformId> venue,
                                                     broker::OrderParams params) {
  namespace gate = broker::gate;
  auto checked = co_await gate::prepare(adapter, gate::Request{venue, std::move(params)});
  if (auto* refusal = std::get_if<gate::Refusal>(&checked)) throw broker::Error(refusal->message);
  co_return co_await gate::send(adapter, std::get<gate::Checked>(std::move(checked)));
}

}  // namespace zavro::fakes
