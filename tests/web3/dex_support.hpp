#pragma once
// Small helpers the DEX tests share: hex of bytes and of ABI words, and a
// router call taken apart.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"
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

// A router's execute(bytes commands, bytes[] inputs, uint256 deadline)
// taken apart, its selector checked.
struct Executed {
  std::string commands;
  std::vector<std::string> inputs;
  std::uint64_t deadline = 0;
};
inline Executed decode_execute(std::string_view calldata) {
  if (hex(calldata.substr(0, 4)) != "3593564c") throw std::invalid_argument("not execute(bytes,bytes[],uint256)");
  const auto v = abi::decode("(bytes,bytes[],uint256)", calldata.substr(4));
  Executed out{v[0].as_bytes(), {}, v[2].as_uint().convert_to<std::uint64_t>()};
  for (const auto& i : v[1].as_list()) out.inputs.push_back(i.as_bytes());
  return out;
}
// Word `i` of an ABI encoding, as hex.
inline std::string word(std::string_view encoded, std::size_t i) { return hex(encoded.substr(32 * i, 32)); }

}  // namespace zavro::web3::test
