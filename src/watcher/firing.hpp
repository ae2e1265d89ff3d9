#pragma once
// The one way a rule loop sends the orders of a firing, and the one policy
// of what becomes of the rule afterwards, so that no kind of rule ever sends
// a second order for a firing whose first one the venue may hold:
//
//   - before the first order, a one-shot rule is switched off (and stays off
//     should the application stop while an order is out);
//   - an order whose outcome is unknown (the request went out and no
//     complete answer came: a time-out, a dropped connection, a 5xx, a reply
//     that does not read) switches the rule off, one-shot or not, and tells
//     the user to look at the venue's open orders and fills. Nothing is sent
//     again on its own;
//   - when no order was placed and each failure is known not to have placed
//     one (the venue refused it, it was never sent, the per-order cap held
//     it), a one-shot rule is switched on again for the next crossing, but
//     only when nothing changed the rule since the firing began (the user's
//     switch or save while the order was out wins), and never an event
//     rule: the awaited event has passed, and a later item must not set
//     it off hours afterwards;
//   - otherwise the firing is recorded on the rule.
//
// The kind of a failure comes from the request layer
// (broker::failure_kind), never from the words of its message.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "broker/mod.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/notification.hpp"
#include "watcher/settings.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::firing {

enum class Result {
  carried_out,  // alert raised, dry run reported, order accepted
  held,         // the per-order cap refused it (the executor told the user)
  not_placed,   // the venue refused it, or it failed before anything was sent
  unknown,      // the venue may have taken it
};

struct Attempt {
  Result result = Result::carried_out;
  std::string message;  // the failure's own message
  std::string full;     // the same with every cause
};

// One order (or alert) of a firing through executor::execute_order, its
// failure classed rather than thrown.
platform::runtime::Task<Attempt> place(const platform::AppHandle& app, broker::BrokerAdapter& adapter,
                                       const types::Action& action, std::string rule_name,
                                       const settings::AppSettings& settings, double trigger_price,
                                       std::optional<std::vector<types::Highlight>> highlights);

// Where a firing began: the rule's revision once begin() had written, or
// nothing when the rule had changed since the loop read it.
struct Mark {
  std::optional<std::uint64_t> revision;
};

// Before the first order of a firing: a one-shot rule is switched off.
platform::runtime::Task<Mark> begin(const types::Rule& rule);

// Whether a one-shot rule of this kind is switched on again after a firing
// that provably placed nothing.
bool rearmed_after_refusal(const types::Rule& rule);

// A one-shot rule switched on again after a firing that placed nothing,
// when the policy above allows it.
platform::runtime::Task<void> rearm(const types::Rule& rule, const Mark& mark);

// After the last one, by the policy above. `fired` is the patch that records
// the firing (triggeredAt and the loop's own members); it is written when
// anything was carried out or may have been.
platform::runtime::Task<void> finish(const platform::AppHandle& app, const types::Rule& rule, const Mark& mark,
                                     const std::vector<Attempt>& attempts, nlohmann::json fired);

// The whole firing of a rule with one order: begin, place, the failure
// notification ("{failed_title}", body "{name}: {error}") for an order not
// placed, finish.
platform::runtime::Task<Result> fire(const platform::AppHandle& app, const types::Rule& rule,
                                     broker::BrokerAdapter& adapter, const types::Action& action,
                                     const settings::AppSettings& settings, double trigger_price,
                                     std::optional<std::vector<types::Highlight>> highlights,
                                     std::string failed_title, nlohmann::json fired);

// The notification of an order whose outcome is unknown.
inline constexpr const char* kUnknownTitle = "Order outcome unknown";
std::string unknown_body(const std::string& rule_name, const std::string& error);

}  // namespace zavro::watcher::firing
