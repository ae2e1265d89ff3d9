/*
 * Turns address text into 20 raw bytes and back, and tests text for strict "0x" forms. Parsing
 * checks the text digit by digit, then goes through from_bytes, which enforces the length. The
 * text forms are rebuilt from the bytes, so the letter case of the input is not kept.
 */
#include "web3/evm_address.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace zavro::web3 {

namespace {

using platform::text::is_hex_digit;

bool is_prefixed_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits + 2 && text[0] == '0' && text[1] == 'x' &&
         std::all_of(text.begin() + 2, text.end(), is_hex_digit);
}

}  // namespace

Address Address::parse(std::string_view text) {
  std::size_t offset = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    offset = 2;
  }
  if (text.size() % 2 != 0) throw AddressError("odd number of digits");
  if (text.size() != 40) throw AddressError("invalid string length");
  // hex_decode below sees exactly 40 valid digits. The reported position counts from the start of
  // the caller's text, prefix included: a 'g' as the fourth digit after "0x" has i = 3 and is
  // reported at position 5.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_hex_digit(text[i]))
      throw AddressError(fmt::format("invalid character '{}' at position {}", text[i], offset + i));
  }
  return from_bytes(platform::crypto::hex_decode(text));
}

std::optional<Address> Address::try_parse(std::string_view text) {
  try {
    return parse(text);
  } catch (const AddressError&) {
    return std::nullopt;
  }
}

Address Address::from_bytes(std::string_view raw20) {
  if (raw20.size() != 20) throw AddressError(fmt::format("an address is 20 bytes, got {}", raw20.size()));
  Address a;
  std::copy(raw20.begin(), raw20.end(), a.bytes_.begin());
  return a;
}

std::string Address::bytes() const { return std::string(bytes_.begin(), bytes_.end()); }

std::string Address::hex() const { return "0x" + platform::crypto::hex_encode(bytes()); }

std::string Address::checksum() const {
  const std::string lower = platform::crypto::hex_encode(bytes());
  const std::string hash = platform::crypto::keccak256(lower);
  std::string out = "0x" + lower;
  // Digit i takes its case from nibble i of the hash, high half first: digits 0 and 1 use the two
  // halves of hash[0]. A nibble of 8 or more upper-cases, and toupper leaves 0-9 alone. The + 2
  // skips "0x".
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const auto byte = static_cast<unsigned char>(hash[i / 2]);
    const unsigned nibble = i % 2 == 0 ? byte >> 4 : byte & 15;
    if (nibble >= 8) out[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i + 2])));
  }
  return out;
}

bool Address::is_zero() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](std::uint8_t b) { return b == 0; });
}

bool is_address_text(std::string_view text) { return is_prefixed_hex(text, 40); }

bool is_checksummed(std::string_view text) {
  if (!is_address_text(text)) return false;
  // parse cannot throw here, since the strict form was checked first.
  return Address::parse(text).checksum() == text;
}

bool is_tx_hash_text(std::string_view text) { return is_prefixed_hex(text, 64); }

}  // namespace zavro::web3
