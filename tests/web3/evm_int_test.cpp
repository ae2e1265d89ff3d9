// 256-bit integers: exact decimal and hex text, 32-byte words, bounds.

#include "web3/evm_int.hpp"

#include <gtest/gtest.h>

#include "platform/crypto.hpp"

namespace zavro::web3 {
namespace {

// Checks that 256-bit values survive the trip from text or bytes to integer and back, and that
// values outside the range raise IntError instead of wrapping. kMaxDec is 2^256 - 1, the largest
// unsigned value, and serves as the upper edge for both the text and the word tests. The
// parameterised test covers unsigned text in both bases; the plain tests after it cover refusals,
// signed values, words and powers of ten.
const std::string kMaxDec = "115792089237316195423570985008687907853269984665640564039457584007913129639935";

struct TextCase {
  std::string dec;
  std::string hex;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.dec; }

class U256Text : public ::testing::TestWithParam<TextCase> {};

TEST_P(U256Text, DecimalAndHexAgreeBothWays) {
  const auto& c = GetParam();
  // Both spellings meet in one integer, so to_hex must give lower case without leading zeros, and
  // 0x0 for zero, to match the table.
  const uint256_t from_dec = u256_from_dec(c.dec);
  EXPECT_EQ(from_dec, u256_from_hex(c.hex));
  EXPECT_EQ(to_dec(from_dec), c.dec);
  EXPECT_EQ(to_hex(from_dec), c.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Values, U256Text,
    ::testing::Values(TextCase{"0", "0x0"}, TextCase{"255", "0xff"}, TextCase{"1000000000000000000", "0xde0b6b3a7640000"},
                      TextCase{"18446744073709551616", "0x10000000000000000"},
                      TextCase{kMaxDec, "0x" + std::string(64, 'f')}));

TEST(U256Text, HexAcceptsEitherCaseLeadingZerosAndNoPrefix) {
  EXPECT_EQ(u256_from_hex("0XfF"), 255);
  EXPECT_EQ(u256_from_hex("ff"), 255);
  EXPECT_EQ(u256_from_hex("0x"), 0);
  // These 71 digits still fit because leading zeros do not count towards the 64-digit limit.
  EXPECT_EQ(u256_from_hex("0x" + std::string(70, '0') + "1"), 1);
}

TEST(U256Text, RefusesWhatDoesNotFitOrIsNotANumber) {
  for (const std::string bad : {"", "-1", "12a", " 1", "1 "}) {
    EXPECT_THROW(u256_from_dec(bad), IntError) << bad;
  }
  EXPECT_THROW(u256_from_dec("115792089237316195423570985008687907853269984665640564039457584007913129639936"),
               IntError);
  // One followed by 64 zeros is 2^256, one past the maximum.
  EXPECT_THROW(u256_from_hex("0x1" + std::string(64, '0')), IntError);
  EXPECT_THROW(u256_from_hex("0xg"), IntError);
}

TEST(I256, DecimalBoundsAndTwosComplementWords) {
  const std::string min_dec = "-57896044618658097711785492504343953926634992332820282019728792003956564819968";
  const std::string max_dec = "57896044618658097711785492504343953926634992332820282019728792003956564819967";
  EXPECT_EQ(to_dec(i256_from_dec(min_dec)), min_dec);
  EXPECT_EQ(to_dec(i256_from_dec(max_dec)), max_dec);
  EXPECT_EQ(i256_from_dec(min_dec), min_int(256));
  EXPECT_EQ(i256_from_dec(max_dec), max_int(256));
  // 2^255 is refused here though the same digits with a minus sign are accepted above, so the
  // bound depends on the sign.
  EXPECT_THROW(i256_from_dec("57896044618658097711785492504343953926634992332820282019728792003956564819968"),
               IntError);
  EXPECT_THROW(i256_from_dec("-"), IntError);

  EXPECT_EQ(to_word(int256_t(-1)), std::string(32, '\xff'));
  EXPECT_EQ(platform::crypto::hex_encode(to_word(min_int(256))), "80" + std::string(62, '0'));
  for (const auto& v : {int256_t(0), int256_t(-1), int256_t(42), int256_t(-300), min_int(256), max_int(256)}) {
    EXPECT_EQ(i256_from_word(to_word(v)), v);
  }
}

TEST(U256Words, BigEndianAndPadded) {
  EXPECT_EQ(platform::crypto::hex_encode(to_word(uint256_t(0x0102))), std::string(60, '0') + "0102");
  EXPECT_EQ(u256_from_be(std::string("\x01\x02", 2)), 0x0102);
  EXPECT_EQ(u256_from_be(to_word(u256_from_dec(kMaxDec))), u256_from_dec(kMaxDec));
  // Length decides, not value: 33 bytes are refused even though they are all zero.
  EXPECT_THROW(u256_from_be(std::string(33, '\0')), IntError);
  EXPECT_EQ(max_uint(8), 255);
  EXPECT_EQ(max_int(8), 127);
  EXPECT_EQ(min_int(24), -8388608);
}

TEST(U256Powers, TenToTheNUpToWhatFits) {
  EXPECT_EQ(pow10(0), 1);
  EXPECT_EQ(to_dec(pow10(18)), "1" + std::string(18, '0'));
  EXPECT_EQ(to_dec(pow10(77)), "1" + std::string(77, '0'));
  // 2^256 is about 1.158 * 10^77, so 10^77 is the last power that fits.
  EXPECT_THROW(pow10(78), IntError);
}

}  // namespace
}  // namespace zavro::web3
