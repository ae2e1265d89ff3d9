#pragma once
// 256-bit on-chain integers and their exact text and byte forms. Amounts,
// quantities and ABI words all pass through here, so nothing is ever rounded
// through a double on the way.

#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

namespace zavro::web3 {

// Unsigned arithmetic wraps modulo 2^256 like the EVM; the readers below
// refuse anything that does not fit instead of wrapping.
using uint256_t = boost::multiprecision::uint256_t;
// Sign and 256-bit magnitude; the ABI's int256 range is checked where a
// value is encoded.
using int256_t = boost::multiprecision::int256_t;

struct IntError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Decimal digits only ("0", "1000000"); no sign, no blanks, at most 2^256 - 1.
uint256_t u256_from_dec(std::string_view text);
// Hex digits of either case, with or without a leading "0x"/"0X"; "0x" alone
// is 0. Leading zeros are fine; the value must fit in 256 bits.
uint256_t u256_from_hex(std::string_view text);
// An optional "-" and decimal digits, within -2^255 .. 2^255 - 1.
int256_t i256_from_dec(std::string_view text);

std::string to_dec(const uint256_t& value);
std::string to_dec(const int256_t& value);
// "0x" and lower-case hex digits without leading zeros; "0x0" for zero.
std::string to_hex(const uint256_t& value);

// Big-endian 32-byte word.
std::string to_word(const uint256_t& value);
// Two's complement 32-byte word; throws IntError outside the int256 range.
std::string to_word(const int256_t& value);
// Big-endian bytes, at most 32 of them (fewer are left-padded with zeros).
uint256_t u256_from_be(std::string_view bytes);
// A 32-byte two's complement word.
int256_t i256_from_word(std::string_view word32);

// 10 raised to `exponent` (0..77, the powers that fit).
uint256_t pow10(unsigned exponent);

// The largest value of an unsigned integer of `bits` bits (8..256).
uint256_t max_uint(unsigned bits);
// The bounds of a signed integer of `bits` bits (8..256).
int256_t max_int(unsigned bits);
int256_t min_int(unsigned bits);

}  // namespace zavro::web3
