#pragma once
// EVM account and contract addresses: always compared as their 20 bytes,
// written as lower-case hex or in the EIP-55 checksum form.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zavro::web3 {

struct AddressError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class Address {
 public:
  Address() = default;  // the zero address

  // "0x" or "0X" (optional) and exactly 40 hex digits of either case. The
  // message is the hex decoder's: "odd number of digits", "invalid string
  // length" or "invalid character 'g' at position 5".
  static Address parse(std::string_view text);
  static std::optional<Address> try_parse(std::string_view text);
  // Exactly 20 raw bytes.
  static Address from_bytes(std::string_view raw20);

  // "0x" and 40 lower-case hex digits.
  std::string hex() const;
  // EIP-55 mixed-case form.
  std::string checksum() const;
  std::string bytes() const;
  const std::array<std::uint8_t, 20>& data() const { return bytes_; }
  bool is_zero() const;

  auto operator<=>(const Address&) const = default;

 private:
  std::array<std::uint8_t, 20> bytes_{};
};

// "0x" (lower-case x) followed by exactly 40 hex digits of either case: the
// strict text form required wherever an address enters a request.
bool is_address_text(std::string_view text);

// True when `text` is an address whose letters follow EIP-55 exactly (an
// address without letters passes; all-lower or all-upper text with letters
// does not).
bool is_checksummed(std::string_view text);

// "0x" (lower-case x) and exactly 64 hex digits of either case: the form of
// a transaction hash.
bool is_tx_hash_text(std::string_view text);

}  // namespace zavro::web3
