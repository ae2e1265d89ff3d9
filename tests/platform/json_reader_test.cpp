/*
 * Checks the JSON reader's strict parse, the wording of its errors and its string writer. Cases
 * are kept in tables, with the input as the trace or message so that a failing row can be told.
 * Where a text must be refused, ADD_FAILURE right after the call reports one that was accepted,
 * and the catch compares the message. The JSON library itself is the reference for good input:
 * strict parsing has to give the same value, and written strings have to read back.
 */
#include "platform/json_reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace js = zavro::platform::json;
using nlohmann::json;

TEST(StrictParse, RefusesANameTwiceInOneObjectAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // Names are compared within one object only, so the four `a` of the first row are fine. Equal
  // values do not excuse a repeat, as the fifth row shows, and in the last one the `b` of two
  // inner objects must not count against the outer `b`.
  const std::vector<Case> cases = {
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", nullptr},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"k":1,"k":2}})", "duplicate field `k`"},
      {R"([{"ok":1},{"k":1,"k":2}])", "duplicate field `k`"},
      {R"({"a":{"b":1},"a":{"b":1}})", "duplicate field `a`"},
      {R"({"a":{"b":1}, "c":{"b":2}, "b":3})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.error) {
      EXPECT_EQ(js::parse_strict(c.text), json::parse(c.text));
      continue;
    }
    try {
      js::parse_strict(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const js::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(StrictParse, MalformedTextFailsWithTheParsersMessage) {
  for (const char* text : {"", "{", R"({"a":1} x)", R"({"a":})", "[1,]"}) {
    SCOPED_TRACE(text);
    try {
      js::parse_strict(text);
      ADD_FAILURE() << "accepted";
    } catch (const js::ReadError& e) {
      // Only this part is compared, as the rest of the message depends on the parser and on where
      // it stopped.
      EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(js::parse_strict(" [1, \"\\u00e9\", null] "), json::array({1, "\u00e9", nullptr}));
}

TEST(Describe, NamesWhatWasFound) {
  struct Case {
    json value;
    const char* text;
  };
  // Covers the edges: the largest 64-bit unsigned integer, which a signed one could not hold, 10.0
  // keeping its fraction so that it differs from an integer, and an invalid byte shown as U+FFFD.
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {false, "boolean `false`"},
      {-5, "integer `-5`"},
      {std::uint64_t{18446744073709551615u}, "integer `18446744073709551615`"},
      {10.0, "floating point `10.0`"},
      {1.5, "floating point `1.5`"},
      {1e-8, "floating point `1e-08`"},
      {"a\"b\\c\n\x01/\u00e9", "string \"a\\\"b\\\\c\\n\\u0001/\u00e9\""},
      {"\xff", "string \"\xEF\xBF\xBD\""},
      {json::array({1}), "sequence"},
      {json::object(), "map"},
  };
  // The replace handler is needed for the "\xff" row, where a default dump would throw while the
  // failure message is being built.
  for (const auto& c : cases) EXPECT_EQ(js::describe(c.value), c.text) << c.value.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(Describe, MismatchAndArgumentTexts) {
  EXPECT_EQ(js::type_mismatch("null", "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(js::value_mismatch("integer `-1`", "u32"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(js::argument_rejection("set_theme", "mode", js::missing_key("set_theme", "mode")),
            "invalid args `mode` for command `set_theme`: command set_theme missing required key mode");
  struct Case {
    json value;
    const char* text;
  };
  // A wrong kind of value is an invalid type, a number out of range an invalid value: 4294967296
  // is one more than a u32 can hold.
  const std::vector<Case> cases = {
      {"1", "invalid type: string \"1\", expected f64"},
      {1.5, "invalid type: floating point `1.5`, expected u32"},
      {-1, "invalid value: integer `-1`, expected u32"},
      {4294967296, "invalid value: integer `4294967296`, expected u32"},
  };
  try {
    js::read_as<double>(cases[0].value);
    ADD_FAILURE();
  } catch (const js::ReadError& e) {
    EXPECT_EQ(std::string(e.what()), cases[0].text);
  }
  // Starts at 1 because the first row was read as a double above. The optional does not show in
  // the message, which names the inner u32.
  for (std::size_t i = 1; i < cases.size(); ++i) {
    try {
      js::read_as<std::optional<std::uint32_t>>(cases[i].value);
      ADD_FAILURE() << cases[i].text;
    } catch (const js::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), cases[i].text);
    }
  }
}

}  // namespace

namespace {

// Texts are copied in runs between the bytes that need escaping, so the
// escapes must land right at the start, in the middle and at the end of a
// run, and UTF-8 (valid or not) must break a run where it begins.
TEST(JsonString, EscapesEveryByteThatNeedsItWhereverItStands) {
  struct Case {
    std::string text;
    std::string written;
  };
  // The row with a zero byte gives its length of 3, since a plain literal would end at that byte.
  // 0x7F is expected to stay unescaped.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"quoted\"", R"("\"quoted\"")"},
      {"a\\b", R"("a\\b")"},
      {"line\nnext\ttab\r", R"("line\nnext\ttab\r")"},
      {std::string("\0x\x1f", 3), R"("\u0000x\u001f")"},
      {"\b\f", R"("\b\f")"},
      {"caf\xC3\xA9 ok", "\"caf\xC3\xA9 ok\""},
      {"bad\xFFtail", "\"bad\xEF\xBF\xBDtail\""},
      {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
      {"end\\", R"("end\\")"},
      {"~\x7f", "\"~\x7f\""},
  };
  for (const auto& c : cases) {
    // Text already in the buffer shows that the writer appends and leaves what was there alone.
    std::string out = "prefix:";
    js::append_json_string(out, c.text);
    EXPECT_EQ(out, "prefix:" + c.written) << c.text;
    // What the writer gives reads back as the text (valid UTF-8 only).
    if (c.text.find('\xFF') == std::string::npos) {
      // Skips the seven characters of "prefix:". The row with 0xFF is left out because its byte
      // was replaced and cannot come back.
      EXPECT_EQ(json::parse(out.substr(7)).get<std::string>(), c.text);
    }
  }
}

}  // namespace
