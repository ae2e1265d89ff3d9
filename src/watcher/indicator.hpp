#pragma once
// Indicator rules: the indicator series over candle closes, the crossing
// test on the newest candle, the human description and the check made
// before a rule is saved (pure functions); and the loop that watches the
// active indicator rules.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "watcher/types.hpp"
#include "watcher/unread.hpp"

namespace zavro::watcher::indicator {

// One value per close; absent where the indicator is not yet defined.
using OptionalSeries = std::vector<std::optional<double>>;

struct Series {
  OptionalSeries subject;
  OptionalSeries reference;
  std::string subject_label;
  std::string reference_label;
};

// The series a rule's indicator tests, or the error text of an unknown kind
// or band. `condition` only picks the default Bollinger band; `level` is
// used by "rsi".
std::variant<Series, std::string> series(const types::IndicatorSpec& ind, std::string_view condition,
                                         const std::vector<double>& closes, double level);

// Exponential moving average seeded with the simple average of the first
// `period` values.
OptionalSeries ema(const std::vector<double>& values, std::uint32_t period);

// Whether the subject crossed the reference between the last two positions;
// nothing when that cannot be decided.
std::optional<bool> crossed(const Series& series, std::string_view condition);

// "RSI(14) crosses below 30 on the 1h candles", or the series error text.
std::string describe(const types::IndicatorSpec& ind, std::string_view condition, double level);

// The user-facing reason a rule's indicator cannot be watched, or nothing.
std::optional<std::string> validate(const types::IndicatorSpec& ind, std::string_view condition, double level);

// The venue timeframe of a rule interval ("15m" asks for "1D"); nothing for
// an interval the loop does not watch.
std::optional<std::string> timeframe_of(std::string_view interval);

// ---------------------------------------------------------------- the loop

// Rule id -> time (Unix seconds) of the candle the rule last fired on.
struct WatchState {
  std::map<std::string, std::int64_t> fired;
  // Active rules whose last passes could read no candles or no price, by id.
  loop::UnreadRules unread;
};

// One pass over the active indicator rules (after the sleep, paused or not).
platform::runtime::Task<void> pass(platform::AppHandle app, WatchState& state, platform::runtime::Clock& clock);

// Every 30 seconds, for ever.
platform::runtime::Task<void> run(platform::AppHandle app,
                                  platform::runtime::Clock& clock = platform::runtime::system_clock());

}  // namespace zavro::watcher::indicator
