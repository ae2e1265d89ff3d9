// Number texts read in place from a frame must read exactly as the
// venues' REST replies are read (platform::json::parse_decimal).

#include "ws/frame_reader.hpp"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json.hpp"

namespace zavro::ws {
namespace {

// The two layers of optional keep two failures apart: an empty outer one means that no text was
// found under "v", an empty inner one that the text is no number. The argument must bring its own
// quotes.
std::optional<std::optional<double>> read_in_frame(const std::string& quoted) {
  simdjson::ondemand::parser parser;
  FrameDocument frame(parser, "{\"v\":" + quoted + "}");
  auto root = frame.root();
  std::optional<std::optional<double>> out;
  for_each_member(root, [&](std::string_view, simdjson::ondemand::value& v) {
    if (is_text(v)) out = text_number(v);
  });
  frame.finish();
  return out;
}

TEST(FrameNumbers, TextsReadAsTheRestRepliesReadThem) {
  const char* texts[] = {"0",    "8476.98", "415",   "0.00000001", "65000.0100", "999999999999999", "1234567890123456",
                         "-3.5", "1e5",     "0100",  "5.",         ".5",         " 5",              "5 ",
                         "+5",   "1.2.3",   "",      "abc",        "1e400",      "0.1000000000000000055511151231257827",
                         "123456789.123456", "00.5", "9007199254740993"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Dumping the text as JSON adds the quotes and any escapes it needs.
    auto read = read_in_frame(nlohmann::json(text).dump());
    ASSERT_TRUE(read.has_value());
    // Compares optionals, so a text that parse_decimal refuses must be refused here as well, not
    // merely read as some other number.
    EXPECT_EQ(*read, platform::json::parse_decimal(text));
  }
  auto escaped = read_in_frame(R"("\u0035.25")");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(*escaped, 5.25);
}

// JSON numbers are read in place when short; whatever the token, the value
// must be the one simdjson's full reading gives, and what follows the number
// must still be read.
TEST(FrameNumbers, NumbersReadAsAFullReadingReadsThem) {
  // The fixed tokens sit on both sides of the change from 15 to 16 digits. They include
  // 9007199254740993, which no double holds exactly, exponents, and blanks after a number, which
  // JSON allows.
  std::vector<std::string> tokens = {"0",      "-0",      "65000.5",   "0.50000000",       "64999.7", "-3.25",
                                     "1",      "415",     "0.1",       "999999999999999",  "99999999999999.9",
                                     "1234567890123456",  "0.0000000000000001", "1e5", "1E-3", "-1.5e2",
                                     "12.5 ",  "7\n",     "123456789.123456", "9007199254740993", "0.30000000000000004",
                                     "2.2250738585072014e-308"};
  // The seed is fixed, so a failing token comes back on the next run.
  std::mt19937_64 random(21);
  std::uniform_int_distribution<std::uint64_t> digits(0, 999'999'999'999'999);
  std::uniform_int_distribution<int> point(0, 15);
  for (int i = 0; i < 3000; ++i) {
    std::string t = std::to_string(digits(random));
    // At least one digit stays before the point, as JSON requires: for "415" a drawn 9 is cut to 2
    // and gives "4.15".
    const int p = std::min<int>(point(random), static_cast<int>(t.size()) - 1);
    if (p > 0) t.insert(t.size() - static_cast<std::size_t>(p), ".");
    if (i % 3 == 0) t = "-" + t;
    tokens.push_back(t);
  }
  for (const auto& token : tokens) {
    SCOPED_TRACE(token);
    // The token stands before a comma, before a closing bracket and before another member, so
    // finding its end is tried with each of these followers.
    const std::string frame = "{\"a\":[" + token + "," + token + "],\"b\":" + token + ",\"after\":true}";
    simdjson::ondemand::parser reference_parser;
    simdjson::padded_string padded(frame);
    auto doc = reference_parser.iterate(padded);
    // The reference value comes from simdjson alone, through a parser of its own, so the two
    // readings share no state.
    const double expected = doc["b"].get_double().value();

    simdjson::ondemand::parser parser;
    FrameDocument document(parser, frame);
    auto root = document.root();
    std::vector<double> read;
    bool after = false;
    for_each_member(root, [&](std::string_view key, simdjson::ondemand::value& v) {
      if (key == "a") {
        auto list = as_array(v);
        // A failed assertion leaves only this callback, not the test; the check for three values
        // after the loop then stops the test.
        ASSERT_TRUE(list.has_value());
        // A number that cannot be read is stored as -1, so the list keeps its length and the
        // comparison reports the token.
        for_each_element(*list, [&](simdjson::ondemand::value& e) { read.push_back(as_number(e).value_or(-1)); });
      } else if (key == "b") {
        read.push_back(as_number(v).value_or(-1));
      } else if (key == "after") {
        after = as_bool(v).value_or(false);
      }
    });
    document.finish();
    ASSERT_EQ(read.size(), 3u);
    for (double value : read) {
      EXPECT_EQ(value, expected);
      // -0 and 0 compare as equal, so the sign has to be checked separately.
      EXPECT_EQ(std::signbit(value), std::signbit(expected));
    }
    // The last member is reached only if every number before it was left at its exact end.
    EXPECT_TRUE(after);
  }
  // What JSON does not allow as a number is never read in place.
  for (const char* token : {"01", "1.", ".5", "-", "+1", "1.2.3", "--1", "0x10", "1e", ""})
    EXPECT_EQ(short_number(token), std::nullopt) << token;
}

// Book prices keyed straight from their digits must key and show exactly as
// keying the number read does (price_key, key_price).
TEST(FrameNumbers, PricesKeyAsTheirTenDecimalTexts) {
  // Many tokens differ only near the tenth decimal. 0.00000000005 is half a unit of that decimal,
  // so rounding decides its key, and the values next to 524288 approach it from both sides.
  std::vector<std::string> tokens = {"0", "-0", "-0.0", "65000.5", "65000.1", "0.0000000001", "0.00000000005",
                                     "524287.9999999999", "524288", "524288.0000000001", "524287.99999999995",
                                     "-3.25", "123456789.123456", "99999.99999", "1e5", "1.5e-3", "0.1234567890123",
                                     "12345.6789012345", "-524287.1"};
  std::mt19937_64 random(5);
  std::uniform_int_distribution<std::uint64_t> digits(0, 999'999'999'999'999);
  std::uniform_int_distribution<int> length(1, 15), point(0, 14);
  for (int i = 0; i < 5000; ++i) {
    // The remainder limits the digits to the drawn length, so a length of 3 gives 0 to 999;
    // without it nearly all numbers would have 14 or 15 digits.
    std::string t = std::to_string(digits(random) % static_cast<std::uint64_t>(std::pow(10.0, length(random))));
    const int p = std::min<int>(point(random), static_cast<int>(t.size()) - 1);
    if (p > 0) t.insert(t.size() - static_cast<std::size_t>(p), ".");
    if (i % 4 == 0) t = "-" + t;
    tokens.push_back(t);
  }
  for (const auto& token : tokens) {
    SCOPED_TRACE(token);
    simdjson::ondemand::parser parser;
    // The same token is read twice, once straight into a key and once as a number, because a value
    // is read from the frame only once.
    FrameDocument frame(parser, "{\"a\":" + token + ",\"b\":" + token + "}");
    auto root = frame.root();
    std::optional<KeyedPrice> keyed;
    std::optional<double> number;
    for_each_member(root, [&](std::string_view key, simdjson::ondemand::value& v) {
      if (key == "a") keyed = keyed_price(v);
      else number = as_number(v);
    });
    frame.finish();
    ASSERT_TRUE(number.has_value());
    const auto key = price_key(*number);
    // A price that price_key refuses must be refused by the direct reading too. There is then
    // nothing left to compare.
    ASSERT_EQ(keyed.has_value(), key.has_value());
    if (!key) continue;
    EXPECT_TRUE(keyed->key == *key);
    // The expected price is the one the key gives back, not the number read, since a key need not
    // hold digits beyond the tenth decimal.
    const double shown = key_price(*key);
    EXPECT_EQ(keyed->price, shown);
    EXPECT_EQ(std::signbit(keyed->price), std::signbit(shown));
  }
}

// Names and texts are read in place from the frame unless they hold an
// escape; every spelling JSON allows must read as simdjson reads it.
TEST(FrameTexts, NamesAndTextsReadAsWrittenOrUnescaped) {
  struct Row {
    const char* frame;
    std::vector<std::pair<std::string, std::string>> members;
  };
  // Escapes appear in names as well as in texts, and once as the last character of an
  // eight-character name and text. Empty and long ones are there so that no length is taken for
  // granted, and the blanks and tabs around the colons must not become part of a name.
  const std::vector<Row> rows = {
      {R"({"channel":"book","type":"update"})", {{"channel", "book"}, {"type", "update"}}},
      {R"({ "channel" : "book" ,	"type"	:	"update" })", {{"channel", "book"}, {"type", "update"}}},
      {R"({"chan\u006eel":"bo\u006fk","ty\"pe":"a\\b"})", {{"channel", "book"}, {"ty\"pe", "a\\b"}}},
      {R"({"":"","a_name_longer_than_sixteen_bytes":"a text longer than sixteen bytes"})",
       {{"", ""}, {"a_name_longer_than_sixteen_bytes", "a text longer than sixteen bytes"}}},
      {R"({"abcdefgh":"12345678","abcdefg\\":"1234567\\"})", {{"abcdefgh", "12345678"}, {"abcdefg\\", "1234567\\"}}},
      {R"({"n":5,"t":"x"})", {{"n", "-"}, {"t", "x"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.frame);
    simdjson::ondemand::parser parser;
    FrameDocument frame(parser, row.frame);
    auto root = frame.root();
    std::vector<std::pair<std::string, std::string>> read;
    for_each_member(root, [&](std::string_view key, simdjson::ondemand::value& v) {
      // The number 5 is no text and is recorded as "-"; the member after it must still be read.
      // Names and texts are copied because the views may point into the frame or the parser, which
      // end with this round.
      read.emplace_back(std::string(key), std::string(as_view(v).value_or("-")));
    });
    frame.finish();
    EXPECT_EQ(read, row.members);
  }
}

}  // namespace
}  // namespace zavro::ws
