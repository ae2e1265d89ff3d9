// CRC-32 (IEEE 802.3, reflected, polynomial 0xEDB88320): a venue's book
// check runs on every book message that changes its best levels. Where the
// processor multiplies without carries (PCLMULQDQ), 64 bytes are folded a
// step; otherwise, and for short inputs, eight bytes a step with eight
// tables. Pieces kept apart, each with its own register, are joined by
// multiplication without their bytes.
#include <array>
#include <bit>
#include <cstring>

#include <immintrin.h>

#include "platform/crypto.hpp"

namespace zavro::platform::crypto {

namespace {

static_assert(std::endian::native == std::endian::little, "the steps read words little-endian");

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

// The register after `data`, from `c`, without the final inversion.
std::uint32_t by_tables(std::uint32_t c, const unsigned char* at, std::size_t left) {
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
  return c;
}

// Folding. A 128-bit register loaded from 16 bytes stands for the
// polynomial whose coefficient of x^(127-i) is bit i (the first bit sent is
// the highest power). Carry-less multiplication of two such 64-bit halves
// gives x times the product of their polynomials. Moving a register T bits
// further down the message multiplies it by x^T modulo the polynomial: its
// first half (powers 64 to 127) by x^(T+64), its second half by x^T, each
// as a product with the constant x^(T+63) or x^(T-1) modulo the
// polynomial, held as a 64-bit half (its coefficient of x^d at bit 63-d).

// x^n modulo the polynomial, as a polynomial (coefficient of x^d at bit d).
constexpr std::uint32_t x_power_mod(unsigned n) {
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7ull;
  }
  return static_cast<std::uint32_t>(r);
}

// A polynomial of degree below 32 as a folding constant: coefficient of x^d
// at bit 63-d.
constexpr std::uint64_t as_half(std::uint32_t poly) {
  std::uint64_t out = 0;
  for (unsigned d = 0; d < 32; ++d)
    if (poly & (1u << d)) out |= std::uint64_t{1} << (63 - d);
  return out;
}

// {first half, second half} for a move of T bits.
struct Fold {
  std::uint64_t first, second;
};
constexpr Fold fold_by(unsigned bits) { return {as_half(x_power_mod(bits + 63)), as_half(x_power_mod(bits - 1))}; }

constexpr Fold kFold512 = fold_by(512);
constexpr Fold kFold128 = fold_by(128);

[[gnu::target("pclmul,sse2")]] inline __m128i fold(__m128i x, __m128i k, __m128i next) {
  const __m128i first = _mm_clmulepi64_si128(x, k, 0x00);   // first half of x times k's first
  const __m128i second = _mm_clmulepi64_si128(x, k, 0x11);  // second half times k's second
  return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

[[gnu::target("pclmul,sse2")]] std::uint32_t by_folding(std::uint32_t c, const unsigned char* at, std::size_t left) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512.second), static_cast<long long>(kFold512.first));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128.second), static_cast<long long>(kFold128.first));
  auto load = [](const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  // The register so far goes into the first four bytes, as the tables take it.
  __m128i x0 = _mm_xor_si128(load(at), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = load(at + 16), x2 = load(at + 32), x3 = load(at + 48);
  at += 64;
  left -= 64;
  while (left >= 64) {
    x0 = fold(x0, k512, load(at));
    x1 = fold(x1, k512, load(at + 16));
    x2 = fold(x2, k512, load(at + 32));
    x3 = fold(x3, k512, load(at + 48));
    at += 64;
    left -= 64;
  }
  __m128i x = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
  while (left >= 16) {
    x = fold(x, k128, load(at));
    at += 16;
    left -= 16;
  }
  // The 16 bytes left in the register are message bytes like any other,
  // taken from an empty register; then the tail.
  unsigned char rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return by_tables(by_tables(0, rest, 16), at, left);
}

bool can_fold() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return supported;
}

// Joining pieces. The register is linear in the register it starts from
// and in the bytes: after a text A and then a piece B it is A's register
// times x^(8|B|) plus B's register from empty, modulo the polynomial. So a
// whole text's register is the sum of each piece's own register times
// x^(8S), S the bytes that follow the piece, plus the starting register
// times x^(8T), T all the bytes. The carry-less product of two registers
// (bit k of one stands for x^(31-k)), taken as eight message bytes and
// reduced as the tables reduce them, is the product times x^33: so each
// piece is multiplied by x^(8S-33), the products are added unreduced, and
// the sum is reduced once.

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;  // x^32 left out; bit d: x^d

// a times b modulo the polynomial (bit d: x^d).
constexpr std::uint32_t times_mod(std::uint32_t a, std::uint32_t b) {
  std::uint32_t r = 0;
  for (int d = 31; d >= 0; --d) {
    r = (r << 1) ^ ((r >> 31) != 0 ? kPolynomial : 0u);
    if ((b >> d) & 1u) r ^= a;
  }
  return r;
}

constexpr std::uint32_t power_mod(std::uint32_t base, std::uint64_t n) {
  std::uint32_t r = 1;
  for (; n != 0; n >>= 1) {
    if (n & 1) r = times_mod(r, base);
    base = times_mod(base, base);
  }
  return r;
}

// bit d (x^d) to bit 31-d, as a register holds it.
constexpr std::uint32_t as_register(std::uint32_t poly) {
  std::uint32_t out = 0;
  for (unsigned d = 0; d < 32; ++d)
    if (poly & (1u << d)) out |= 1u << (31 - d);
  return out;
}

// x^-1: x times it is x^32 + (the polynomial less its constant term),
// which is 1 modulo the polynomial.
constexpr std::uint32_t kXInverse = 0x80000000u | (kPolynomial >> 1);
static_assert(times_mod(kXInverse, 2u) == 1u);
constexpr std::uint32_t kXMinus33 = power_mod(kXInverse, 33);

// x^(8n-33) as a register, from a table for pieces followed by fewer bytes
// than a venue's book check covers, by powers beyond.
constexpr std::size_t kJoinTable = 1024;
constexpr auto kJoinFactors = [] {
  std::array<std::uint32_t, kJoinTable> t{};
  std::uint32_t f = kXMinus33;
  for (auto& entry : t) {
    entry = as_register(f);
    f = times_mod(f, 0x100u);  // times x^8
  }
  return t;
}();

std::uint32_t join_factor(std::uint64_t bytes) {
  if (bytes < kJoinTable) return kJoinFactors[bytes];
  return as_register(times_mod(power_mod(0x100u, bytes), kXMinus33));
}

// The register after eight message bytes, little-endian in `word`, from an
// empty one.
std::uint32_t word_register(std::uint64_t word) {
  const auto lo = static_cast<std::uint32_t>(word), hi = static_cast<std::uint32_t>(word >> 32);
  return kTables[7][lo & 0xff] ^ kTables[6][(lo >> 8) & 0xff] ^ kTables[5][(lo >> 16) & 0xff] ^ kTables[4][lo >> 24] ^
         kTables[3][hi & 0xff] ^ kTables[2][(hi >> 8) & 0xff] ^ kTables[1][(hi >> 16) & 0xff] ^ kTables[0][hi >> 24];
}

std::uint64_t carryless_product(std::uint32_t a, std::uint32_t b) {
  std::uint64_t r = 0;
  for (unsigned i = 0; i < 32; ++i) r ^= (static_cast<std::uint64_t>(a) << i) & (0 - static_cast<std::uint64_t>((b >> i) & 1u));
  return r;
}

[[gnu::target("pclmul,sse2")]] inline __m128i product(std::uint32_t a, std::uint32_t b) {
  return _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)), 0x00);
}

// The register after the pieces from `start`, and the bytes they cover.
[[gnu::target("pclmul,sse2")]] Crc32Piece join_by_folding(std::span<const Crc32Piece> pieces, std::uint32_t start) {
  __m128i sum = _mm_setzero_si128();
  std::uint64_t after = 0;
  for (std::size_t i = pieces.size(); i-- > 0;) {
    sum = _mm_xor_si128(sum, product(pieces[i].crc, join_factor(after)));
    after += pieces[i].size;
  }
  sum = _mm_xor_si128(sum, product(start, join_factor(after)));
  return {word_register(static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum))), static_cast<std::uint32_t>(after)};
}

Crc32Piece join_portably(std::span<const Crc32Piece> pieces, std::uint32_t start) {
  std::uint64_t sum = 0, after = 0;
  for (std::size_t i = pieces.size(); i-- > 0;) {
    sum ^= carryless_product(pieces[i].crc, join_factor(after));
    after += pieces[i].size;
  }
  sum ^= carryless_product(start, join_factor(after));
  return {word_register(sum), static_cast<std::uint32_t>(after)};
}

}  // namespace

std::uint32_t crc32_piece(std::string_view data) {
  const auto* at = reinterpret_cast<const unsigned char*>(data.data());
  if (data.size() >= 64 && can_fold()) return by_folding(0, at, data.size());
  return by_tables(0, at, data.size());
}

Crc32Piece crc32_joined_piece(std::span<const Crc32Piece> pieces) {
  return can_fold() ? join_by_folding(pieces, 0) : join_portably(pieces, 0);
}

std::uint32_t crc32_join(std::span<const Crc32Piece> pieces) {
  return ~(can_fold() ? join_by_folding(pieces, 0xFFFFFFFFu) : join_portably(pieces, 0xFFFFFFFFu)).crc;
}

std::uint32_t crc32_join_portable(std::span<const Crc32Piece> pieces) {
  return ~join_portably(pieces, 0xFFFFFFFFu).crc;
}

std::uint32_t crc32(std::string_view data) {
  const auto* at = reinterpret_cast<const unsigned char*>(data.data());
  // Below 64 bytes folding has nothing to fold.
  if (data.size() >= 64 && can_fold()) return ~by_folding(0xFFFFFFFFu, at, data.size());
  return ~by_tables(0xFFFFFFFFu, at, data.size());
}

std::uint32_t crc32_by_tables(std::string_view data) {
  return ~by_tables(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

}  // namespace zavro::platform::crypto
