/*
 * Turns a list of closes into two aligned series, a subject and a reference, and decides whether
 * the first crossed the second at the newest position. Each series has one slot per close, left
 * absent until enough closes exist, so equal indexes mean the same candle. Out-of-range periods
 * are replaced by defaults before any arithmetic. The description and the check before saving both
 * go through the same series builder, so labels and error texts agree with what is evaluated.
 * Nothing here keeps state between calls.
 */
#include "watcher/indicator.hpp"

#include <cmath>

#include <fmt/format.h>

#include "platform/json_write.hpp"
#include "platform/text.hpp"

namespace zavro::watcher::indicator {

namespace {

// A period outside 1 to 500 gives the fallback and is not clamped: 501 for RSI becomes 14. The
// lower bound matters, since later code divides by the period and subtracts one from it.
constexpr std::uint32_t effective(const std::optional<std::uint32_t>& period, std::uint32_t fallback) {
  return period && *period >= 1 && *period <= 500 ? *period : fallback;
}

// Keeps a running sum and drops the value that leaves the window, so the cost does not grow with
// p. For 1, 2, 3 with p = 2 the sum at index 2 is 1 + 2 + 3 - 1 = 5, giving 2.5.
OptionalSeries sma(const std::vector<double>& x, std::uint32_t p) {
  OptionalSeries out(x.size());
  double sum = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += x[i];
    if (i >= p) sum -= x[i - p];
    if (i + 1 >= p) out[i] = sum / p;
  }
  return out;
}

OptionalSeries average(std::string_view kind, const std::vector<double>& x, std::uint32_t p) {
  return kind == "sma" ? sma(x, p) : ema(x, p);
}

// Averages gains and losses separately over p changes, which takes p + 1 values. For 10, 12, 11
// with p = 2 the averages are 1 and 0.5, their ratio is 2, and the result is 100 - 100 / 3, about
// 66.7.
OptionalSeries rsi(const std::vector<double>& x, std::uint32_t p) {
  const std::size_t n = x.size();
  OptionalSeries out(n);
  if (!(p < n)) return out;
  double gains = 0;
  double losses = 0;
  for (std::size_t i = 1; i < n; ++i) {
    const double d = x[i] - x[i - 1];
    const double gain = d > 0 ? d : 0;
    const double loss = -d > 0 ? -d : 0;
    if (i <= p) {
      gains += gain;
      losses += loss;
      if (i == p) {
        gains /= p;
        losses /= p;
      }
    } else {
      // After the seed, the old average weighs p - 1 parts and the new change one: with p = 14, an
      // average of 1 and a gain of 15 give (13 + 15) / 14 = 2.
      gains = (gains * (p - 1) + gain) / p;
      losses = (losses * (p - 1) + loss) / p;
    }
    // Zero average loss gives 100 and avoids the division; a completely flat series therefore also
    // reads 100.
    if (i >= p) out[i] = losses != 0 ? 100 - 100 / (gains / losses + 1) : 100.0;
  }
  return out;
}

OptionalSeries constant(std::size_t n, double level) { return OptionalSeries(n, level); }

// `from` must not exceed the size, or the unsigned subtraction in reserve would wrap.
std::vector<double> present_or_zero(const OptionalSeries& s, std::size_t from) {
  std::vector<double> out;
  out.reserve(s.size() - from);
  for (std::size_t i = from; i < s.size(); ++i) out.push_back(s[i].value_or(0));
  return out;
}

std::string kind_label(std::string_view kind, std::uint32_t period) {
  return fmt::format("{}({})", platform::text::to_upper(kind), period);
}

}  // namespace

OptionalSeries ema(const std::vector<double>& x, std::uint32_t p) {
  const std::size_t n = x.size();
  OptionalSeries out(n);
  // Keeps the seed loop and out[p - 1] inside the vector; too few values yield an all-absent
  // series, not an error.
  if (p == 0 || p > n) return out;
  double e = 0;
  for (std::size_t i = 0; i < p; ++i) e += x[i];
  e /= p;
  out[p - 1] = e;
  // With p = 3, k is 0.5: values 1, 2, 3, 6 seed at 2 and then move to 0.5 * 2 + 0.5 * 6 = 4.
  const double k = 2.0 / (p + 1);
  for (std::size_t i = p; i < n; ++i) {
    e = (1 - k) * e + k * x[i];
    out[i] = e;
  }
  return out;
}

std::variant<Series, std::string> series(const types::IndicatorSpec& ind, std::string_view condition,
                                         const std::vector<double>& closes, double level) {
  const std::string& kind = ind.kind;
  const std::size_t n = closes.size();
  if (kind == "rsi") {
    const auto p = effective(ind.period, 14);
    return Series{rsi(closes, p), constant(n, level), fmt::format("RSI({})", p), platform::json::plain_number(level)};
  }
  if (kind == "sma" || kind == "ema") {
    const auto p = effective(ind.period, 20);
    // Without a slow period the price itself is tested against one average; with one, the fast
    // average is tested against the slow.
    if (!ind.slow_period) {
      OptionalSeries price(closes.begin(), closes.end());
      return Series{std::move(price), average(kind, closes, p), "price", kind_label(kind, p)};
    }
    const auto slow = effective(ind.slow_period, 50);
    return Series{average(kind, closes, p), average(kind, closes, slow), kind_label(kind, p), kind_label(kind, slow)};
  }
  if (kind == "macd") {
    const auto fast_p = effective(ind.period, 12);
    const auto slow_p = effective(ind.slow_period, 26);
    const auto signal_p = effective(ind.signal_period, 9);
    const auto fast = ema(closes, fast_p);
    const auto slow = ema(closes, slow_p);
    OptionalSeries line(n);
    // n stands for "no position yet". With periods 12 and 26 both averages first exist at index
    // 25.
    std::size_t first = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (fast[i] && slow[i]) {
        line[i] = *fast[i] - *slow[i];
        if (first == n) first = i;
      }
    }
    OptionalSeries signal(n);
    // Smoothing starts at the first real MACD value, because leading absences would enter the seed
    // as zeros. The results are then shifted back by `first`: with 25 and a signal period of 9,
    // the signal begins at index 33. If the line never starts, the input is empty and the signal
    // stays absent.
    const auto smoothed = ema(present_or_zero(line, first), signal_p);
    for (std::size_t j = 0; j < smoothed.size(); ++j) signal[first + j] = smoothed[j];
    return Series{std::move(line), std::move(signal), fmt::format("MACD({},{},{})", fast_p, slow_p, signal_p),
                  "its signal line"};
  }
  if (kind == "bollinger") {
    const auto p = effective(ind.period, 20);
    const double k = ind.std_dev && *ind.std_dev > 0 ? *ind.std_dev : 2.0;
    OptionalSeries upper(n), middle(n), lower(n);
    // p is at least 1, so p - 1 cannot wrap; with fewer than p closes the loop does not run and
    // the bands stay absent.
    for (std::size_t i = p - 1; i < n; ++i) {
      double sum = 0;
      for (std::size_t j = i + 1 - p; j <= i; ++j) sum += closes[j];
      const double m = sum / p;
      double squares = 0;
      for (std::size_t j = i + 1 - p; j <= i; ++j) squares += (closes[j] - m) * (closes[j] - m);
      // Divides by p, not p - 1. Closes 1 and 3 have mean 2 and deviation 1, so k = 2 puts the
      // bands at 4 and 0.
      const double sd = std::sqrt(squares / p);
      upper[i] = m + k * sd;
      middle[i] = m;
      lower[i] = m - k * sd;
    }
    const std::string band = ind.band.value_or(condition == "cross_below" ? "lower" : "upper");
    OptionalSeries* chosen = band == "upper" ? &upper : band == "middle" ? &middle : band == "lower" ? &lower : nullptr;
    if (!chosen) return fmt::format("unknown band '{}' (use upper, middle or lower)", band);
    OptionalSeries price(closes.begin(), closes.end());
    return Series{std::move(price), std::move(*chosen), "price",
                  fmt::format("the {} Bollinger band ({}, {})", band, p, platform::json::plain_number(k))};
  }
  return fmt::format("unknown indicator '{}' (use rsi, macd, sma, ema or bollinger)", kind);
}

std::optional<bool> crossed(const Series& s, std::string_view condition) {
  const std::size_t n = s.subject.size();
  // A crossing compares two positions, so a single value cannot decide it.
  if (n <= 1 || s.reference.size() != n) return std::nullopt;
  const auto& sp = s.subject[n - 2];
  const auto& sl = s.subject[n - 1];
  const auto& rp = s.reference[n - 2];
  const auto& rl = s.reference[n - 1];
  if (!sp || !sl || !rp || !rl) return std::nullopt;
  // Equality counts on the earlier side only: 50 then 51 against a level of 50 crosses above,
  // while 49 then 50 does not until a later value exceeds 50.
  if (condition == "cross_above") return *sp <= *rp && *sl > *rl;
  if (condition == "cross_below") return *sp >= *rp && *sl < *rl;
  return false;
}

std::string describe(const types::IndicatorSpec& ind, std::string_view condition, double level) {
  // Labels and errors do not depend on the closes, so an empty list is enough here.
  auto result = series(ind, condition, {}, level);
  if (auto* error = std::get_if<std::string>(&result)) return *error;
  const auto& s = std::get<Series>(result);
  return fmt::format("{} crosses {} {} on the {} candles", s.subject_label,
                     condition == "cross_below" ? "below" : "above", s.reference_label, ind.interval);
}

std::optional<std::string> validate(const types::IndicatorSpec& ind, std::string_view condition, double level) {
  static constexpr std::string_view kIntervals[] = {"1m", "15m", "1h", "4h", "1d"};
  bool known = false;
  for (auto interval : kIntervals) known = known || ind.interval == interval;
  if (!known) return fmt::format("unknown interval '{}' (use 1m, 15m, 1h, 4h, 1d)", ind.interval);
  if (condition != "cross_above" && condition != "cross_below")
    return std::string("condition must be cross_above or cross_below");
  // The negated form also rejects NaN, for which both comparisons are false.
  if (ind.kind == "rsi" && !(level > 0 && level < 100))
    return std::string("RSI rules need a level between 0 and 100 (e.g. 30 or 70)");
  // Runs the builder only for its error text on an unknown kind or band; the two closes are
  // arbitrary.
  auto trial = series(ind, condition, {1.0, 2.0}, level);
  if (auto* error = std::get_if<std::string>(&trial)) return *error;
  return std::nullopt;
}

// Must cover the intervals that validate accepts, since the loop silently skips a rule whose
// interval gives nothing here.
std::optional<std::string> timeframe_of(std::string_view interval) {
  if (interval == "1m") return "1m";
  if (interval == "15m") return "1D";
  if (interval == "1h") return "1W";
  if (interval == "4h") return "1M";
  if (interval == "1d") return "3M";
  return std::nullopt;
}

}  // namespace zavro::watcher::indicator
