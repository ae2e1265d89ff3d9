/*
 * Converts 256-bit integers between decimal text, hex text and big-endian bytes, and gives the
 * limits of the narrower widths. Input that is out of range throws IntError instead of wrapping.
 * Signed values are handled as a magnitude plus a sign, and take two's complement form only in
 * 32-byte words.
 */
#include "web3/evm_int.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace zavro::web3 {

namespace {

const uint256_t kMax = ~uint256_t(0);

using platform::text::hex_digit;

uint256_t magnitude_from_dec(std::string_view text, std::string_view what) {
  if (text.empty()) throw IntError(fmt::format("empty {}", what));
  uint256_t value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9')
      throw IntError(fmt::format("invalid digit '{}' at position {} in {}", c, i, what));
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests value * 10 + d > kMax without computing the overflowing product. With a maximum of 255
    // and value 25, digit 5 gives (255 - 5) / 10 = 25 and passes, while digit 6 gives 249 / 10 =
    // 24 and throws.
    if (value > (kMax - d) / 10) throw IntError(fmt::format("{} does not fit in 256 bits", what));
    value = value * 10 + d;
  }
  return value;
}

void check_bits(unsigned bits) {
  if (bits < 8 || bits > 256 || bits % 8 != 0) throw IntError(fmt::format("no integer of {} bits", bits));
}

}  // namespace

uint256_t u256_from_dec(std::string_view text) { return magnitude_from_dec(text, "decimal number"); }

uint256_t u256_from_hex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  uint256_t value = 0;
  unsigned significant = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) throw IntError(fmt::format("invalid hex digit '{}' at position {}", text[i], i));
    // Leading zeros do not count towards the 64 digits, so longer zero-padded text is accepted.
    // Empty text or a bare "0x" gives 0.
    if (significant == 0 && d == 0) continue;
    if (++significant > 64) throw IntError("hex number does not fit in 256 bits");
    value = (value << 4) | static_cast<unsigned>(d);
  }
  return value;
}

int256_t i256_from_dec(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const uint256_t magnitude = magnitude_from_dec(text, "decimal number");
  const uint256_t limit = uint256_t(1) << 255;
  // The negative side reaches one further: 2^255 is allowed after a '-' but not without it. The
  // conversion below needs an int256_t that can hold +2^255 before it is negated.
  if (negative ? magnitude > limit : magnitude >= limit)
    throw IntError("decimal number does not fit in int256");
  const int256_t m(magnitude);
  return negative ? int256_t(-m) : m;
}

std::string to_dec(const uint256_t& value) { return value.str(); }
std::string to_dec(const int256_t& value) { return value.str(); }

std::string to_hex(const uint256_t& value) {
  static constexpr char digits[] = "0123456789abcdef";
  // The loop below produces no digits for zero and would leave a bare "0x".
  if (value == 0) return "0x0";
  std::string reversed;
  uint256_t rest = value;
  while (rest != 0) {
    reversed.push_back(digits[static_cast<unsigned>(rest & 15)]);
    rest >>= 4;
  }
  return "0x" + std::string(reversed.rbegin(), reversed.rend());
}

std::string to_word(const uint256_t& value) {
  std::string word(32, '\0');
  uint256_t rest = value;
  // Fills from the last byte backwards; bytes not reached stay zero. 258 sets byte 31 to 2 and
  // byte 30 to 1, then stops.
  for (int i = 31; i >= 0 && rest != 0; --i) {
    word[static_cast<std::size_t>(i)] = static_cast<char>(static_cast<unsigned>(rest & 0xff));
    rest >>= 8;
  }
  return word;
}

std::string to_word(const int256_t& value) {
  if (value > max_int(256) || value < min_int(256)) throw IntError("value does not fit in int256");
  if (value >= 0) return to_word(static_cast<uint256_t>(value));
  const uint256_t magnitude = static_cast<uint256_t>(int256_t(-value));
  // Two's complement by inverting and adding one: -1 has magnitude 1, and ~1 + 1 is 2^256 - 1, a
  // word of 32 0xff bytes.
  return to_word(uint256_t(~magnitude + 1));
}

uint256_t u256_from_be(std::string_view bytes) {
  if (bytes.size() > 32) throw IntError(fmt::format("{} bytes do not fit in 256 bits", bytes.size()));
  uint256_t value = 0;
  for (unsigned char b : bytes) value = (value << 8) | b;
  return value;
}

int256_t i256_from_word(std::string_view word32) {
  if (word32.size() != 32) throw IntError(fmt::format("a word is 32 bytes, got {}", word32.size()));
  const uint256_t raw = u256_from_be(word32);
  if ((static_cast<unsigned char>(word32[0]) & 0x80) == 0) return int256_t(raw);
  // Undoes the two's complement of to_word: for a word of all 0xff, ~raw + 1 is 1 and the result
  // is -1.
  return -int256_t(uint256_t(~raw + 1));
}

uint256_t max_uint(unsigned bits) {
  check_bits(bits);
  // 2^256 itself has no 256-bit form, so the full width cannot use the shift.
  return bits == 256 ? kMax : (uint256_t(1) << bits) - 1;
}

int256_t max_int(unsigned bits) {
  check_bits(bits);
  return int256_t((uint256_t(1) << (bits - 1)) - 1);
}

int256_t min_int(unsigned bits) {
  check_bits(bits);
  return -int256_t(uint256_t(1) << (bits - 1));
}

uint256_t pow10(unsigned exponent) {
  // 10^77 is the largest power of ten below 2^256, which is about 1.16 * 10^77.
  if (exponent > 77) throw IntError("10^" + std::to_string(exponent) + " does not fit in 256 bits");
  uint256_t r = 1;
  for (unsigned i = 0; i < exponent; ++i) r *= 10;
  return r;
}

}  // namespace zavro::web3
