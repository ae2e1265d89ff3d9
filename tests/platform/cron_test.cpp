#include "platform/cron.hpp"

#include <climits>

#include <date/date.h>
#include <gtest/gtest.h>

namespace zavro::platform::cron {
namespace {

std::int64_t at(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  using namespace date;
  const sys_seconds t = sys_days{year{y} / month{mo} / day{d}} + std::chrono::hours{h} +
                        std::chrono::minutes{mi} + std::chrono::seconds{s};
  return t.time_since_epoch().count() * 1000;
}

struct NextCase {
  const char* expression;
  std::int64_t after;
  std::optional<std::int64_t> next;
};

class CronNext : public ::testing::TestWithParam<NextCase> {};

TEST_P(CronNext, FirstOccurrenceStrictlyAfter) {
  const NextCase& c = GetParam();
  EXPECT_EQ(parse(c.expression).next_after(c.after), c.next) << c.expression;
}

// 2026-01-01 is a Thursday.
INSTANTIATE_TEST_SUITE_P(
    Table, CronNext,
    ::testing::Values(
        // Shorthands.
        NextCase{"@yearly", at(2026, 3, 4, 5, 6, 7), at(2027, 1, 1)},
        NextCase{"@monthly", at(2026, 3, 4, 5, 6, 7), at(2026, 4, 1)},
        NextCase{"@weekly", at(2026, 1, 1, 12), at(2026, 1, 4)},
        NextCase{"@daily", at(2026, 1, 1, 12), at(2026, 1, 2)},
        NextCase{"@hourly", at(2026, 1, 1, 12, 0, 1), at(2026, 1, 1, 13)},
        NextCase{"  @daily  ", at(2026, 1, 1, 12), at(2026, 1, 2)},
        // Weekdays by name, case-insensitive; Friday evening goes to Monday.
        NextCase{"0 0 9 * * Mon-Fri", at(2026, 1, 2, 10), at(2026, 1, 5, 9)},
        NextCase{"0 0 9 * * MON-fri", at(2026, 1, 5, 8, 59, 59), at(2026, 1, 5, 9)},
        NextCase{"0 0 12 * * tues,THURS", at(2026, 1, 1, 12), at(2026, 1, 6, 12)},
        NextCase{"0 0 12 * * Saturday", at(2026, 1, 1), at(2026, 1, 3, 12)},
        // Day-of-week numbers: 1 is Sunday, 7 is Saturday.
        NextCase{"0 0 0 * * 1", at(2026, 1, 1), at(2026, 1, 4)},
        NextCase{"0 0 0 * * 7", at(2026, 1, 1), at(2026, 1, 3)},
        NextCase{"0 0 0 ? * 2", at(2026, 1, 1), at(2026, 1, 5)},
        // Day of month and day of week must both match: Friday the 13th.
        NextCase{"0 0 0 13 * Fri", at(2026, 1, 1), at(2026, 2, 13)},
        // Months by name and number.
        NextCase{"0 0 0 1 JUL,jan *", at(2026, 1, 1), at(2026, 7, 1)},
        NextCase{"0 0 0 1 march-april *", at(2026, 1, 1), at(2026, 3, 1)},
        NextCase{"0 0 0 1 11 ?", at(2026, 1, 1), at(2026, 11, 1)},
        // Steps from the start of the item.
        NextCase{"*/15 * * * * *", at(2026, 1, 1, 0, 0, 7), at(2026, 1, 1, 0, 0, 15)},
        NextCase{"*/15 * * * * *", at(2026, 1, 1, 0, 0, 46), at(2026, 1, 1, 0, 1, 0)},
        NextCase{"5/20 * * * * *", at(2026, 1, 1, 0, 0, 26), at(2026, 1, 1, 0, 0, 45)},
        NextCase{"0 10-30/10 * * * *", at(2026, 1, 1, 0, 20), at(2026, 1, 1, 0, 30)},
        NextCase{"0 10-30/10 * * * *", at(2026, 1, 1, 0, 30), at(2026, 1, 1, 1, 10)},
        NextCase{"0 0 1,13,22 * * *", at(2026, 1, 1, 13), at(2026, 1, 1, 22)},
        // Strictly after, at millisecond resolution.
        NextCase{"0 * * * * *", at(2026, 1, 1, 0, 1), at(2026, 1, 1, 0, 2)},
        NextCase{"0 * * * * *", at(2026, 1, 1, 0, 1) - 1, at(2026, 1, 1, 0, 1)},
        // Month and year ends, leap days.
        NextCase{"0 0 0 31 * *", at(2026, 4, 15), at(2026, 5, 31)},
        NextCase{"0 0 0 29 2 *", at(2026, 3, 1), at(2028, 2, 29)},
        NextCase{"59 59 23 31 12 *", at(2026, 12, 31, 23, 59, 59), at(2027, 12, 31, 23, 59, 59)},
        NextCase{"0 0 0 * * *", at(2026, 12, 31, 23, 59, 59) + 500, at(2027, 1, 1)},
        NextCase{"0 0 0 1 * *", at(2026, 1, 31, 12), at(2026, 2, 1)},
        // Years.
        NextCase{"0 0 0 1 1 * 2030", at(2026, 5, 5), at(2030, 1, 1)},
        NextCase{"0 0 0 1 1 * 2026-2027", at(2027, 1, 1), std::nullopt},
        NextCase{"0 0 0 1 1 * 1999", at(2026, 5, 5), std::nullopt},
        NextCase{"0 0 0 31 12 * 2100", at(2100, 12, 31), std::nullopt},
        // Dates that never come, and the edges of time.
        NextCase{"0 0 0 30 2 *", at(2026, 1, 1), std::nullopt},
        NextCase{"0 0 0 1 1 *", -1'000'000'000'000, at(1970, 1, 1)},
        NextCase{"* * * * * *", LLONG_MIN, at(1970, 1, 1)},
        NextCase{"* * * * * *", LLONG_MAX, std::nullopt}));

struct InvalidCase {
  const char* expression;
  const char* message;
};

class CronInvalid : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(CronInvalid, RefusedWithMessage) {
  const InvalidCase& c = GetParam();
  try {
    parse(c.expression);
    ADD_FAILURE() << "parsed: " << c.expression;
  } catch (const CronError& e) {
    EXPECT_EQ(std::string(e.what()), c.message) << c.expression;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CronInvalid,
    ::testing::Values(
        InvalidCase{"", "Invalid expression: expected 6 or 7 fields, found 0"},
        InvalidCase{"0 9 * * 1", "Invalid expression: expected 6 or 7 fields, found 5"},
        InvalidCase{"0 0 9 * * * 2026 1", "Invalid expression: expected 6 or 7 fields, found 8"},
        InvalidCase{"every day at noon", "Invalid expression: expected 6 or 7 fields, found 4"},
        InvalidCase{"@fortnightly", "Invalid expression: unknown shorthand '@fortnightly'"},
        InvalidCase{"@DAILY", "Invalid expression: unknown shorthand '@DAILY'"},
        InvalidCase{"60 * * * * *",
                    "Invalid expression: 60 is out of range for the second field (0-59)"},
        InvalidCase{"0 0 24 * * *",
                    "Invalid expression: 24 is out of range for the hour field (0-23)"},
        InvalidCase{"0 0 0 0 * *",
                    "Invalid expression: 0 is out of range for the day of month field (1-31)"},
        InvalidCase{"0 0 0 * 13 *",
                    "Invalid expression: 13 is out of range for the month field (1-12)"},
        InvalidCase{"0 0 0 * * 0",
                    "Invalid expression: 0 is out of range for the day of week field (1-7)"},
        InvalidCase{"0 0 0 * * 8",
                    "Invalid expression: 8 is out of range for the day of week field (1-7)"},
        InvalidCase{"0 0 0 * * * 1969",
                    "Invalid expression: 1969 is out of range for the year field (1970-2100)"},
        InvalidCase{"0 0 0 * * * 2101",
                    "Invalid expression: 2101 is out of range for the year field (1970-2100)"},
        InvalidCase{"0 0 99999999999999999999 * * *",
                    "Invalid expression: 99999999999999999999 is out of range for the hour "
                    "field (0-23)"},
        InvalidCase{"*/0 * * * * *", "Invalid expression: a step of 0 in the second field"},
        InvalidCase{"0 */x * * * *", "Invalid expression: 'x' is not a step in the minute field"},
        InvalidCase{"0 5- * * * *", "Invalid expression: empty value in the minute field"},
        InvalidCase{"0 0 5-3 * * *",
                    "Invalid expression: the range 5-3 in the hour field runs backwards"},
        InvalidCase{"0 1,,2 * * * *",
                    "Invalid expression: an empty list item in the minute field"},
        InvalidCase{"0 0 ? * * *", "Invalid expression: '?' is not allowed in the hour field"},
        InvalidCase{"0 0 0 * ? *", "Invalid expression: '?' is not allowed in the month field"},
        InvalidCase{"0 0 0 ?/2 * *", "Invalid expression: '?' takes no step in the day of month field"},
        InvalidCase{"0 0 0 * * funday",
                    "Invalid expression: 'funday' is not a value of the day of week field"},
        InvalidCase{"0 0 0 * * mon-x",
                    "Invalid expression: 'x' is not a value of the day of week field"},
        InvalidCase{"0 0 jan * * *",
                    "Invalid expression: 'jan' is not a value of the hour field"},
        InvalidCase{"0 0 1x * * *", "Invalid expression: '1x' is not a value of the hour field"},
        InvalidCase{"-1 * * * * *", "Invalid expression: empty value in the second field"}));

}  // namespace
}  // namespace zavro::platform::cron
