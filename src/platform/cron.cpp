/*
 * Turns a cron text into one bitset per field, then finds the next matching UTC second by walking
 * the calendar. parse() splits the text, swaps a shorthand for its six fields and reads each field
 * against a FieldSpec, which gives the range, the names and the bit offset. Bad text ends in
 * invalid(), so a parsed Expression has at least one bit set in every field. next_after() only
 * tests those bits and relies on their numbering.
 */
#include "platform/cron.hpp"

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include <date/date.h>

#include "platform/text.hpp"

namespace zavro::platform::cron {
namespace {

struct Name {
  std::string_view text;
  int value;
};

// Names are compared whole, so each accepted form needs its own entry; "may" is both the short and
// the long one.
constexpr std::array kMonthNames{
    Name{"jan", 1},  Name{"feb", 2},  Name{"mar", 3},  Name{"apr", 4},   Name{"may", 5},
    Name{"jun", 6},  Name{"jul", 7},  Name{"aug", 8},  Name{"sep", 9},   Name{"oct", 10},
    Name{"nov", 11}, Name{"dec", 12}, Name{"january", 1}, Name{"february", 2},
    Name{"march", 3}, Name{"april", 4}, Name{"june", 6}, Name{"july", 7},
    Name{"august", 8}, Name{"september", 9}, Name{"october", 10}, Name{"november", 11},
    Name{"december", 12}};

// Sunday is 1 here as in the numeric form; next_after() numbers its weekdays the same way.
constexpr std::array kDayNames{
    Name{"sun", 1},    Name{"mon", 2},     Name{"tue", 3},       Name{"tues", 3},
    Name{"wed", 4},    Name{"thu", 5},     Name{"thurs", 5},     Name{"fri", 6},
    Name{"sat", 7},    Name{"sunday", 1},  Name{"monday", 2},    Name{"tuesday", 3},
    Name{"wednesday", 4}, Name{"thursday", 5}, Name{"friday", 6}, Name{"saturday", 7}};

// The range is in the numbers the text uses. After the offset is taken off, max must still fit the
// bitset passed to read_field(): day 31 needs 32 bits, and year 2100 less 1970 is bit 130 of 131.
struct FieldSpec {
  std::string_view name;
  int min;
  int max;
  bool question_mark;
  const Name* names;
  std::size_t name_count;
  int offset;  // bit index = value - offset
};

constexpr FieldSpec kSecond{"second", 0, 59, false, nullptr, 0, 0};
constexpr FieldSpec kMinute{"minute", 0, 59, false, nullptr, 0, 0};
constexpr FieldSpec kHour{"hour", 0, 23, false, nullptr, 0, 0};
constexpr FieldSpec kDayOfMonth{"day of month", 1, 31, true, nullptr, 0, 0};
constexpr FieldSpec kMonth{"month", 1, 12, false, kMonthNames.data(), kMonthNames.size(), 0};
constexpr FieldSpec kDayOfWeek{"day of week", 1, 7, true, kDayNames.data(), kDayNames.size(), 0};
constexpr FieldSpec kYear{"year", kFirstYear, kLastYear, false, nullptr, 0, kFirstYear};

// Being [[noreturn]], it can stand as the last statement of functions that return a value.
[[noreturn]] void invalid(const std::string& what) {
  throw CronError("Invalid expression: " + what);
}

// A leading digit commits the text to being a number; anything else is looked up among the names,
// and a field without names rejects it. The result lies within min and max, which read_item()
// needs for its bit index.
int read_value(std::string_view text, const FieldSpec& field) {
  if (text.empty()) invalid(fmt::format("empty value in the {} field", field.name));
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    long value = 0;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        invalid(fmt::format("'{}' is not a value of the {} field", text, field.name));
      }
      value = value * 10 + (c - '0');
      if (value > 100000) break;  // far out of every range; stops overflow
    }
    if (value < field.min || value > field.max) {
      invalid(fmt::format("{} is out of range for the {} field ({}-{})", text, field.name,
                          field.min, field.max));
    }
    return static_cast<int>(value);
  }
  for (std::size_t i = 0; i < field.name_count; ++i) {
    if (platform::text::iequals(text, field.names[i].text)) return field.names[i].value;
  }
  invalid(fmt::format("'{}' is not a value of the {} field", text, field.name));
}

template <std::size_t N>
void read_item(std::string_view item, const FieldSpec& field, std::bitset<N>& bits) {
  int first = field.min;
  int last = field.max;
  int step = 1;
  std::string_view base = item;
  if (const auto slash = item.find('/'); slash != std::string_view::npos) {
    base = item.substr(0, slash);
    const std::string_view step_text = item.substr(slash + 1);
    if (step_text.empty() || step_text.find_first_not_of("0123456789") != std::string_view::npos) {
      invalid(fmt::format("'{}' is not a step in the {} field", step_text, field.name));
    }
    step = 0;
    for (char c : step_text) {
      step = step * 10 + (c - '0');
      // A step this large passes the end of any field, so the rest of its digits cannot matter and
      // the int cannot overflow.
      if (step > 100000) break;
    }
    if (step == 0) invalid(fmt::format("a step of 0 in the {} field", field.name));
  }
  if (base == "*" || base == "?") {
    if (base == "?" && !field.question_mark) {
      invalid(fmt::format("'?' is not allowed in the {} field", field.name));
    }
    // The base is shorter than the item only when a slash was cut off.
    if (base == "?" && base.size() != item.size()) {
      invalid(fmt::format("'?' takes no step in the {} field", field.name));
    }
  } else if (const auto dash = base.find('-'); dash != std::string_view::npos) {
    first = read_value(base.substr(0, dash), field);
    last = read_value(base.substr(dash + 1), field);
    if (first > last) {
      invalid(fmt::format("the range {} in the {} field runs backwards", base, field.name));
    }
  } else {
    first = read_value(base, field);
    // A single value is just itself, unless a step spreads it to the end.
    if (base.size() == item.size()) last = first;
  }
  for (int v = first; v <= last; v += step) bits.set(static_cast<std::size_t>(v - field.offset));
}

template <std::size_t N>
std::bitset<N> read_field(std::string_view text, const FieldSpec& field) {
  std::bitset<N> bits;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // A trailing comma leaves start at the end of the text, where substr() gives an empty view, so
    // "1," is refused like "1,,2".
    if (item.empty()) invalid(fmt::format("an empty list item in the {} field", field.name));
    read_item(item, field, bits);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return bits;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The fields are views into the given text, which must outlive them; the shorthand expansions are
// literals, so theirs do.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

std::string_view expand_shorthand(std::string_view text) {
  if (text == "@yearly") return "0 0 0 1 1 *";
  if (text == "@monthly") return "0 0 0 1 * *";
  if (text == "@weekly") return "0 0 0 * * 1";
  if (text == "@daily") return "0 0 0 * * *";
  if (text == "@hourly") return "0 0 * * * *";
  invalid(fmt::format("unknown shorthand '{}'", text));
}

}  // namespace

Expression parse(std::string_view text) {
  std::vector<std::string_view> fields = split_fields(text);
  // A shorthand counts only when it stands alone; beside other fields it is read as an ordinary
  // value and refused.
  if (fields.size() == 1 && fields[0].starts_with('@')) {
    fields = split_fields(expand_shorthand(fields[0]));
  }
  if (fields.size() != 6 && fields.size() != 7) {
    invalid(fmt::format("expected 6 or 7 fields, found {}", fields.size()));
  }
  Expression e;
  e.seconds_ = read_field<60>(fields[0], kSecond);
  e.minutes_ = read_field<60>(fields[1], kMinute);
  e.hours_ = read_field<24>(fields[2], kHour);
  // Days and months index their bits directly, which is why these sets have one bit more than
  // their highest value and bit 0 stays clear.
  e.days_of_month_ = read_field<32>(fields[3], kDayOfMonth);
  e.months_ = read_field<13>(fields[4], kMonth);
  e.days_of_week_ = read_field<8>(fields[5], kDayOfWeek);
  if (fields.size() == 7) {
    e.years_ = read_field<kLastYear - kFirstYear + 1>(fields[6], kYear);
  } else {
    e.years_.set();
  }
  return e;
}

std::optional<std::int64_t> Expression::next_after(std::int64_t unix_ms) const {
  using namespace date;
  using std::chrono::seconds;
  constexpr std::int64_t kEnd =
      sys_seconds{sys_days{year{kLastYear + 1} / January / 1}}.time_since_epoch().count();

  // Occurrences fall on whole seconds; the first candidate is the next one.
  std::int64_t start = unix_ms / 1000 - ((unix_ms % 1000) < 0 ? 1 : 0) + 1;
  // The division truncates toward zero, so the correction above makes it a floor: 1999 ms starts
  // at second 2, 2000 ms at 3 and -500 ms at 0. Earlier times start at 1970, the first year that
  // has a bit.
  if (start < 0) start = 0;
  if (start >= kEnd) return std::nullopt;

  const sys_seconds t{seconds{start}};
  const sys_days day0 = floor<days>(t);
  const year_month_day ymd0{day0};
  const hh_mm_ss<seconds> hms0{t - day0};

  int y = static_cast<int>(ymd0.year());
  unsigned mo = static_cast<unsigned>(ymd0.month());
  unsigned d = static_cast<unsigned>(ymd0.day());
  int h = static_cast<int>(hms0.hours().count());
  int mi = static_cast<int>(hms0.minutes().count());
  int s = static_cast<int>(hms0.seconds().count());

  // Walk forward, resetting the smaller units whenever a larger one moves.
  auto next_day = [&] { ++d; h = mi = s = 0; };
  // This may leave the month at 13, as next_day may leave the day past the month's end; the checks
  // at the top of the loop carry both over.
  auto next_month = [&] { ++mo; d = 1; h = mi = s = 0; };
  // Each pass either moves one unit and starts again from the year, or finds every unit matching.
  // For "0 30 9 * * *" after 31 January 10:00:00, the hour climbs to 24, the day becomes 32, the
  // month moves to February, and the walk stops at 1 February 09:30:00.
  while (y <= kLastYear) {
    if (!years_[static_cast<std::size_t>(y - kFirstYear)]) {
      ++y; mo = 1; d = 1; h = mi = s = 0;
      continue;
    }
    // The month passes 12 only through next_month, so day and time are already reset. This check
    // must come before the month's bit is read, since bitset's operator[] checks no bounds.
    if (mo > 12) { ++y; mo = 1; continue; }
    if (!months_[mo]) { next_month(); continue; }
    const unsigned last_day =
        static_cast<unsigned>((year{y} / month{mo} / last).day());
    // Skips days the month lacks before a date is built from them. A date that never comes, such
    // as 30 February, runs the walk out of years and gives nothing.
    if (d > last_day) { next_month(); continue; }
    // c_encoding() counts from 0 for Sunday, so Thursday, 4 there, becomes 5 as in kDayNames.
    const unsigned dow = weekday{sys_days{year{y} / month{mo} / day{d}}}.c_encoding() + 1;
    if (!days_of_month_[d] || !days_of_week_[dow]) { next_day(); continue; }
    if (h > 23) { next_day(); continue; }
    if (!hours_[static_cast<std::size_t>(h)]) { ++h; mi = s = 0; continue; }
    if (mi > 59) { ++h; mi = s = 0; continue; }
    if (!minutes_[static_cast<std::size_t>(mi)]) { ++mi; s = 0; continue; }
    if (s > 59) { ++mi; s = 0; continue; }
    if (!seconds_[static_cast<std::size_t>(s)]) { ++s; continue; }
    const sys_seconds found =
        sys_days{year{y} / month{mo} / day{d}} + std::chrono::hours{h} +
        std::chrono::minutes{mi} + seconds{s};
    return found.time_since_epoch().count() * 1000;
  }
  return std::nullopt;
}

}  // namespace zavro::platform::cron
