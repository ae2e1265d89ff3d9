/*
 * Checks the text helpers on ASCII-only case folding, hex digit values and HTTP token characters,
 * each with inputs that must match and near misses that must not.
 */
#include "platform/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

namespace text = zavro::platform::text;

TEST(Text, CaseInsensitiveEqualityIsAsciiOnly) {
  EXPECT_TRUE(text::iequals("Content-Type", "content-type"));
  EXPECT_TRUE(text::iequals("HTTPS", "https"));
  EXPECT_TRUE(text::iequals("", ""));
  // A prefix is tried in both argument orders, so a comparison bounded by one side's length alone
  // would fail here.
  EXPECT_FALSE(text::iequals("http", "https"));
  EXPECT_FALSE(text::iequals("https", "http"));
  EXPECT_FALSE(text::iequals("a-b", "a_b"));
  // Bytes beyond ASCII compare as they are, never folded.
  EXPECT_FALSE(text::iequals("\xc3\xa9", "\xc3\x89"));
  EXPECT_TRUE(text::iequals("\xc3\xa9X", "\xc3\xa9x"));
  // '@' and '`' sit next to the letters and must not match them.
  EXPECT_FALSE(text::iequals("@", "`"));
  EXPECT_FALSE(text::iequals("[", "{"));
}

TEST(Text, HexDigits) {
  const std::string digits = "0123456789abcdefABCDEF";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) {
    EXPECT_EQ(text::hex_digit(digits[i]), values[i]) << digits[i];
    EXPECT_TRUE(text::is_hex_digit(digits[i]));
  }
  // The length is explicit because of the NUL inside; 12 covers the eleven written characters plus
  // the literal's own terminator. '/', ':', '@', '`' and 'g' border the valid ranges.
  for (char c : std::string("gG/:@`xX \0\xff", 12)) {
    EXPECT_EQ(text::hex_digit(c), -1) << int(c);
    EXPECT_FALSE(text::is_hex_digit(c));
  }
}

TEST(Text, HttpTokens) {
  for (const char* ok : {"GET", "X-Custom_Header.1", "!#$%&'*+-.^_`|~", "a"}) EXPECT_TRUE(text::is_http_token(ok)) << ok;
  for (const char* bad : {"", "Bad Header", "a:b", "a\r\nb", "(x)", "a/b", "caf\xc3\xa9", "a\"b", "{}"})
    EXPECT_FALSE(text::is_http_token(bad)) << bad;
}

}  // namespace
