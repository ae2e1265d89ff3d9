#pragma once
// Small text helpers the DEX tests share: hex of bytes and of ABI words.

#include <string>
#include <string_view>

#include "platform/crypto.hpp"
#include "web3/evm_int.hpp"

namespace zavro::web3::test {

inline std::string hex(std::string_view bytes) { return platform::crypto::hex_encode(bytes); }
inline std::string unhex(std::string_view text) { return platform::crypto::hex_decode(text); }
// A 32-byte word as "0x" and 64 hex digits, as a node answers it.
inline std::string word_hex(const uint256_t& v) { return "0x" + hex(to_word(v)); }
// An address as the word an eth_call answers with.
inline std::string address_word(std::string_view address_hex40) {
  return "0x" + std::string(24, '0') + std::string(address_hex40.substr(2));
}

}  // namespace zavro::web3::test
