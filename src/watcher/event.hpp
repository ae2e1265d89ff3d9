#pragma once
// The event watcher: every 30 seconds asks the user's language-model
// provider, through the assistant, whether the real-world event an active
// "event_trigger" rule waits for has happened with the expected outcome,
// and when it has (and the optional price guard holds) carries out the
// rule's action: an order, an exchange rebalance or a wallet rebalance
// request. A rule acts at most once per run of the program.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/settings.hpp"
#include "watcher/types.hpp"

namespace zavro::watcher::event {

using platform::runtime::Clock;
using platform::runtime::Task;

struct WatchState {
  // When the last check of each rule began (monotonic clock).
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> checked;
  // Rules detected and acted on; never asked again in this run.
  std::set<std::string, std::less<>> acted;
};

// The question asked about one rule's event.
std::string detection_prompt(const types::EventTrigger& event);

// Whether `now_ms` (Unix milliseconds, UTC) lies in the event's window, both
// ends included; false without a window or with an unreadable one.
bool is_in_window(const types::EventTrigger& event, std::int64_t now_ms);

// The JSON object of a model's reply: the text from its first "{" through its
// last "}", when that parses. Nothing otherwise, and nothing when that object
// is the only element of a JSON array, since an answer in another shape than
// the one asked for is no detection.
std::optional<nlohmann::json> extract_json(std::string_view text);

// Asks about one due rule and decides; true when the rule was detected and
// its id entered `state.acted`.
Task<bool> evaluate(platform::AppHandle app, const types::Rule& rule, WatchState& state);

// Carries out a detected rule's action.
Task<void> handle_fire(platform::AppHandle app, types::Rule rule, Clock& clock);

// Plans every eligible exchange account against the action's template and
// starts a session with the plans that have orders.
Task<void> execute_rebalance(platform::AppHandle app, const types::Rule& rule, const types::Action& action,
                             const settings::AppSettings& settings, Clock& clock);

// Hands a wallet rebalance of the action's template to the interface.
Task<void> request_wallet_rebalance(platform::AppHandle app, const types::Rule& rule, const types::Action& action,
                                    Clock& clock);

// One pass after the wait.
Task<void> pass(platform::AppHandle app, WatchState& state, Clock& clock);

Task<void> run(platform::AppHandle app, Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::watcher::event
