#include "platform/json.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace js = zavro::platform::json;
using js::Json;

// The one venue number: every adapter, feed and quote service reads its
// replies by this table, so a venue's "+0.5" is 0.5 wherever it arrives.
TEST(LenientNumbers, ReadNumbersAndDecimalTextsOnly) {
  struct Case {
    const char* name;
    Json value;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"text decimal", "1.5", 1.5},
      {"number", 1.5, 1.5},
      {"integer", 42, 42.0},
      {"negative text", "-3", -3.0},
      {"exponent text", "1e3", 1000.0},
      {"small exponent", "1e-8", 1e-8},
      {"leading dot", ".5", 0.5},
      {"word", "abc", std::nullopt},
      {"empty text", "", std::nullopt},
      {"leading space", " 1", std::nullopt},
      {"trailing space", "1 ", std::nullopt},
      {"trailing garbage", "1.5x", std::nullopt},
      {"plus sign", "+1", 1.0},
      {"plus fraction", "+0.5", 0.5},
      {"plus leading dot", "+.5", 0.5},
      {"plus exponent", "+1e3", 1000.0},
      {"lone plus", "+", std::nullopt},
      {"plus minus", "+-1", std::nullopt},
      {"two plus", "++1", std::nullopt},
      {"minus plus", "-+1", std::nullopt},
      {"plus space", "+ 1", std::nullopt},
      {"plus inf", "+inf", std::nullopt},
      {"hex", "0x10", std::nullopt},
      {"inf", "inf", std::nullopt},
      {"nan", "nan", std::nullopt},
      {"out of range", "1e400", std::nullopt},
      {"true", true, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"object", Json::object({{"a", 1}}), std::nullopt},
      {"array", Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(js::number_opt(c.value), c.expected);
    EXPECT_EQ(js::number_or_zero(c.value), c.expected.value_or(0.0));
    if (c.value.is_string()) {
      EXPECT_EQ(js::parse_decimal(c.value.get<std::string>()), c.expected);
    }
  }
}

TEST(LenientNumbers, MembersOfObjects) {
  const Json reply = {{"px", "101.25"}, {"sz", 3}, {"bad", "n/a"}, {"id", "abc"}, {"n", 7}};
  EXPECT_EQ(js::member_number_opt(reply, "px"), 101.25);
  EXPECT_EQ(js::member_number(reply, "sz"), 3.0);
  EXPECT_EQ(js::member_number_opt(reply, "bad"), std::nullopt);
  EXPECT_EQ(js::member_number(reply, "bad"), 0.0);
  EXPECT_EQ(js::member_number_opt(reply, "missing"), std::nullopt);
  EXPECT_EQ(js::member_number(reply, "missing"), 0.0);

  EXPECT_EQ(js::member_text(reply, "id"), "abc");
  EXPECT_EQ(js::member_text(reply, "n"), "");  // not a JSON text
  EXPECT_EQ(js::member_text(reply, "missing"), "");

  // A reply of unexpected shape is read as empty, never an error.
  for (const Json& odd : {Json::array({1, 2}), Json("px"), Json(nullptr)}) {
    EXPECT_EQ(js::member_number_opt(odd, "px"), std::nullopt);
    EXPECT_EQ(js::member_text(odd, "px"), "");
  }
}

TEST(DecimalText, ShortestRoundTrip) {
  struct Case {
    double value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0.1, "0.1"},         {42.0, "42"},     {1e-8, "1e-08"}, {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},     {0.0, "0"},      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(js::decimal_text(c.value), c.expected);
    EXPECT_EQ(js::parse_decimal(js::decimal_text(c.value)), c.value);
  }
  EXPECT_THROW(js::decimal_text(std::numeric_limits<double>::infinity()), std::invalid_argument);
  EXPECT_THROW(js::decimal_text(std::nan("")), std::invalid_argument);
}

TEST(Rfc3339, WritesMillisecondsAndZ) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},  // leap year
      {1797375900123, "2026-12-15T23:05:00.123Z"},
      {1797375900005, "2026-12-15T23:05:00.005Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(js::rfc3339_from_ms(c.ms), c.text);
    EXPECT_EQ(js::ms_from_rfc3339(c.text), c.ms);
  }
}

TEST(Rfc3339, ReadsFractionsAndOffsetsAndRefusesMalformedText) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const std::int64_t base = 1797375900000;  // 2026-12-15T23:05:00Z
  const std::vector<Case> cases = {
      {"2026-12-15T23:05:00Z", base},
      {"2026-12-15T23:05:00.1Z", base + 100},
      {"2026-12-15T23:05:00.123456789Z", base + 123},  // beyond ms is dropped
      {"2026-12-15t23:05:00z", base},
      {"2026-12-16T01:05:00+02:00", base},
      {"2026-12-15T18:35:00.5-04:30", base + 500},
      {"2026-12-15T23:05:00-00:00", base},
      {"2016-12-31T23:59:60Z", 1483228800000},  // leap second
      {"", std::nullopt},
      {"2026-12-15", std::nullopt},
      {"2026-12-15T23:05:00", std::nullopt},        // no zone
      {"2026-12-15 23:05:00Z", std::nullopt},
      {"2026-12-15T23:05:00.Z", std::nullopt},      // dot without digits
      {"2026-12-15T23:05:00.1234567890Z", std::nullopt},
      {"2026-02-29T00:00:00Z", std::nullopt},       // not a leap year
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15T23:60:00Z", std::nullopt},
      {"2026-12-15T23:05:00+0200", std::nullopt},
      {"2026-12-15T23:05:00+24:00", std::nullopt},
      {"2026-12-15T23:05:00Zjunk", std::nullopt},
      {"26-12-15T23:05:00Z", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(js::ms_from_rfc3339(c.text), c.ms);
  }
}

TEST(PercentEncoding, KeepsUnreservedAndEscapesEveryOtherByte) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const std::vector<Case> cases = {
      {"a b", "a%20b"},
      {"~-._AZaz09", "~-._AZaz09"},
      {"\xc3\xa9", "%C3%A9"},  // é as UTF-8
      {"/", "%2F"},
      {"+", "%2B"},
      {"a=1&b=2", "a%3D1%26b%3D2"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(js::percent_encode(c.plain), c.encoded);
    EXPECT_EQ(js::percent_decode(c.encoded), c.plain);
  }
  EXPECT_EQ(js::percent_decode("%c3%a9"), "\xc3\xa9");  // lower-case hex is read too
  EXPECT_EQ(js::percent_decode("a+b"), "a+b");          // not form decoding
  EXPECT_EQ(js::percent_decode("%00"), std::string(1, '\0'));
}

TEST(PercentEncoding, DecodeRefusesMalformedEscapes) {
  for (const char* bad : {"%", "%4", "abc%", "%G1", "%1G", "100%x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(js::percent_decode(bad), std::invalid_argument);
  }
}

// `levels` arrays and objects, alternating, around `inner`.
std::string nested(std::size_t levels, std::string_view inner = "1") {
  std::string text;
  text.reserve(levels * 6 + inner.size());
  for (std::size_t i = 0; i < levels; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += inner;
  for (std::size_t i = levels; i-- > 0;) text += i % 2 ? '}' : ']';
  return text;
}

std::string side_by_side(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += i ? ",[[1]]" : "[[1]]";
  return text + "]";
}

TEST(OutsideJson, NestingBeyondTheLimitIsRefusedBeforeAnyValueIsBuilt) {
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  const Case cases[] = {
      {"at the limit", nested(js::kMaxDepth), false},
      {"one level more", nested(js::kMaxDepth + 1), true},
      {"a hundred thousand levels", nested(100'000), true},
      {"brackets inside a text do not count", "[\"" + std::string(1000, '[') + "\"]", false},
      {"an escaped quote does not end the text", "[\"\\\"" + std::string(1000, '{') + "\"]", false},
      {"closings inside a text do not lower the depth", "[\"]]]]\"," + nested(js::kMaxDepth) + "]", true},
      {"many shallow values side by side", side_by_side(1000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(js::nested_deeper_than(c.text), c.refused);
    EXPECT_EQ(js::parse_outside_or_discarded(c.text).is_discarded(), c.refused);
    if (c.refused) {
      try {
        js::parse_outside(c.text);
        ADD_FAILURE() << "parsed";
      } catch (const nlohmann::json::parse_error& e) {
        EXPECT_NE(std::string(e.what()).find("the value is nested more than 64 levels deep"), std::string::npos)
            << e.what();
      }
    } else {
      EXPECT_NO_THROW(js::parse_outside(c.text));
    }
  }
}

TEST(OutsideJson, ANumberBeyondADoubleIsMalformedText) {
  for (const char* text : {"1e400", R"({"size":-1e400})", "[1,2,1E999]"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(js::parse_outside_or_discarded(text).is_discarded());
    try {
      js::parse_outside(text);
      ADD_FAILURE() << "parsed";
    } catch (const nlohmann::json::parse_error& e) {
      EXPECT_NE(std::string(e.what()).find("number overflow"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(js::parse_outside(R"({"a":[1.5e300]})")["a"][0], 1.5e300);
}

}  // namespace
