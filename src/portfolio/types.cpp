/*
 * Supplies the shared vocabulary of rebalancing: an order strategy is parsed, spelled and turned
 * into an order type with a limit price, a symbol is sorted into an asset class, and a millisecond
 * timestamp becomes text. The functions keep no state and need no order of calls. The symbol tests
 * upper-case their input and then compare it exactly with the tables, so a new table entry must be
 * in upper case to match.
 */
#include "portfolio/types.hpp"

#include <array>
#include <ctime>

#include <fmt/format.h>

#include "helix/venue_table.hpp"
#include "platform/text.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::portfolio::types {

ExecStrategy strategy_from_opt(const std::optional<std::string>& text) {
  if (!text) return ExecStrategy::Market;
  return platform::text::iequals(*text, "limit") ? ExecStrategy::Limit : ExecStrategy::Market;
}

std::string_view strategy_text(ExecStrategy strategy) {
  return strategy == ExecStrategy::Limit ? "limit" : "market";
}

std::string_view strategy_label(ExecStrategy strategy) {
  return strategy == ExecStrategy::Limit ? "Limit" : "Market";
}

std::pair<std::string, std::optional<double>> order_spec(ExecStrategy strategy, std::string_view action,
                                                         double price, double offset) {
  if (strategy == ExecStrategy::Market) return {"market", std::nullopt};
  // At price 100 and offset 0.01 a sell is limited to 99 and a buy to 101. Every action other than
  // "sell" takes the buy side.
  if (platform::text::iequals(action, "sell")) return {"limit", price * (1 - offset)};
  return {"limit", price * (1 + offset)};
}

std::string upper(std::string_view text) { return ws::unicode_upper(text); }

namespace {
constexpr std::array<std::string_view, 7> kFiat{"USD", "EUR", "GBP", "AUD", "CAD", "CHF", "JPY"};
constexpr std::array<std::string_view, 8> kStable{"DAI",  "USDC", "USDT",  "BUSD",
                                                  "TUSD", "USDP", "PYUSD", "FDUSD"};

bool listed(std::string_view symbol, auto const& table) {
  for (auto entry : table)
    if (entry == symbol) return true;
  return false;
}
}  // namespace

std::string classify(std::string_view symbol) {
  const std::string s = upper(symbol);
  if (listed(s, kFiat)) return "fiat";
  if (listed(s, kStable)) return "stablecoin";
  return "crypto";
}

bool is_cash_bucket(std::string_view symbol, std::string_view platform) {
  const std::string s = upper(symbol);
  if (s == "USD") return true;
  return s == helix::venue_table::cash_currency(platform);
}

bool at_par(std::string_view symbol) {
  const std::string s = upper(symbol);
  return s == "USD" || listed(s, kStable);
}

std::string utc_text(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / 1000;
  std::int64_t millis = unix_ms % 1000;
  // Division truncates towards zero, so a time before 1970 can leave a negative remainder. For -1
  // the parts are 0 s and -1 ms, which become -1 s and 999 ms: 1969-12-31T23:59:59.999.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (millis != 0) out += fmt::format(".{:03}", millis);
  return out + "+00:00";
}

}  // namespace zavro::portfolio::types
