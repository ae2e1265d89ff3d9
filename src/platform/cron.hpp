#pragma once
// Our own cron dialect: seconds first, six or seven fields (the seventh is the
// year), day of the week 1-7 with 1 for Sunday, a few "@" shorthands. Times
// are UTC.

#include <bitset>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace zavro::platform::cron {

// what() is "Invalid expression: <what is wrong>".
struct CronError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr int kFirstYear = 1970;
inline constexpr int kLastYear = 2100;

class Expression {
 public:
  // The first occurrence strictly after `unix_ms`, in Unix milliseconds;
  // nothing when no occurrence is left before the end of kLastYear.
  std::optional<std::int64_t> next_after(std::int64_t unix_ms) const;

 private:
  friend Expression parse(std::string_view text);
  std::bitset<60> seconds_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_of_month_;  // 1-31
  std::bitset<13> months_;         // 1-12
  std::bitset<8> days_of_week_;    // 1-7, 1 = Sunday
  std::bitset<kLastYear - kFirstYear + 1> years_;
};

// Parses a shorthand ("@yearly", "@monthly", "@weekly", "@daily", "@hourly")
// or six or seven fields separated by white space. A day of the month and a
// day of the week must both match. Throws CronError.
Expression parse(std::string_view text);

}  // namespace zavro::platform::cron
