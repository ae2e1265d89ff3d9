// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320), eight bytes a step
// with eight tables: a venue's book check runs on every book message.
#include <array>
#include <bit>
#include <cstring>

#include "platform/crypto.hpp"

namespace zavro::platform::crypto {

namespace {

static_assert(std::endian::native == std::endian::little, "the eight-byte step reads words little-endian");

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

std::uint32_t crc32(std::string_view data) {
  const auto* at = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t left = data.size();
  std::uint32_t c = 0xFFFFFFFFu;
  while (left >= 8) {
    std::uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, at, 4);
    std::memcpy(&hi, at + 4, 4);
    lo ^= c;  // little-endian: the first byte is the low byte
    c = kTables[7][lo & 0xff] ^ kTables[6][(lo >> 8) & 0xff] ^ kTables[5][(lo >> 16) & 0xff] ^ kTables[4][lo >> 24] ^
        kTables[3][hi & 0xff] ^ kTables[2][(hi >> 8) & 0xff] ^ kTables[1][(hi >> 16) & 0xff] ^ kTables[0][hi >> 24];
    at += 8;
    left -= 8;
  }
  while (left-- > 0) c = kTables[0][(c ^ *at++) & 0xff] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace zavro::platform::crypto
