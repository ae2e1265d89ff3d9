#include "ws/book.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace zavro::ws {

namespace {

constexpr std::int64_t kScale = 10'000'000'000;  // 1e10

}  // namespace

std::optional<PriceKey> price_key(double price) {
  if (!std::isfinite(price)) return std::nullopt;
  const auto bits = std::bit_cast<std::uint64_t>(price);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exponent = 0;
  if (biased == 0) {
    exponent = -1074;  // subnormal
  } else {
    mantissa |= std::uint64_t{1} << 52;
    exponent = biased - 1075;
  }
  // price = mantissa * 2^exponent exactly; the key is price * 1e10 rounded
  // half to even, which is what the C library's exact "%.10f" does.
  using U = unsigned __int128;
  const U scaled = static_cast<U>(mantissa) * static_cast<U>(kScale);  // below 2^87
  U magnitude = 0;
  if (exponent >= 0) {
    if (exponent > 38) return std::nullopt;
    magnitude = scaled << exponent;
  } else {
    const int shift = -exponent;
    if (shift < 100) {
      const U quotient = scaled >> shift;
      const U remainder = scaled - (quotient << shift);
      const U half = U{1} << (shift - 1);
      magnitude = quotient;
      if (remainder > half || (remainder == half && (quotient & 1))) ++magnitude;
    }
  }
  const auto key = static_cast<PriceKey>(magnitude);
  return negative ? -key : key;
}

double key_price(PriceKey key) {
  constexpr PriceKey kExact = PriceKey{1} << 53;
  if (key > -kExact && key < kExact) return static_cast<double>(static_cast<std::int64_t>(key)) / 1e10;
  // Beyond 2^53 units the division would round twice; read the text instead.
  const bool negative = key < 0;
  auto magnitude = static_cast<unsigned __int128>(negative ? -key : key);
  char digits[64];
  char* end = digits + sizeof digits;
  char* at = end;
  int written = 0;
  while (magnitude != 0 || written < 11) {
    if (written == 10) *--at = '.';
    *--at = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
    ++written;
  }
  if (negative) *--at = '-';
  double value = 0;
  std::from_chars(at, end, value);
  return value;
}

std::vector<BookSide::Entry>::iterator BookSide::find_slot(PriceKey key) {
  // Updates cluster at the touch, the end of the array: look there first.
  if (!levels_.empty() && !worse(key, levels_.back().key)) {
    return levels_.back().key == key ? levels_.end() - 1 : levels_.end();
  }
  return std::lower_bound(levels_.begin(), levels_.end(), key,
                          [this](const Entry& e, PriceKey k) { return worse(e.key, k); });
}

void BookSide::apply(PriceKey key, double price, double quantity) {
  if (!(quantity > 0)) {
    erase(key);
    return;
  }
  auto slot = find_slot(key);
  if (slot != levels_.end() && slot->key == key) {
    slot->quantity = quantity;
    slot->price = price;
    return;
  }
  levels_.insert(slot, Entry{key, price, quantity});
}

void BookSide::apply_all(std::span<const LevelChange> changes) {
  constexpr std::size_t kOneByOne = 64;
  if (changes.size() <= kOneByOne) {
    for (const auto& c : changes) apply(c.key, c.price, c.quantity);
    return;
  }
  std::map<PriceKey, Entry> merged;
  for (const auto& e : levels_) merged.emplace_hint(merged.end(), e.key, e);
  for (const auto& c : changes) {
    if (c.quantity > 0)
      merged.insert_or_assign(c.key, Entry{c.key, c.price, c.quantity});
    else
      merged.erase(c.key);
  }
  levels_.clear();
  levels_.reserve(merged.size());
  if (order_ == Order::highest_first) {
    for (const auto& [key, e] : merged) levels_.push_back(e);
  } else {
    for (auto it = merged.rbegin(); it != merged.rend(); ++it) levels_.push_back(it->second);
  }
}

void BookSide::erase(PriceKey key) {
  auto slot = find_slot(key);
  if (slot != levels_.end() && slot->key == key) levels_.erase(slot);
}

void BookSide::truncate(std::size_t depth) {
  if (levels_.size() <= depth) return;
  levels_.erase(levels_.begin(), levels_.begin() + static_cast<std::ptrdiff_t>(levels_.size() - depth));
}

std::size_t BookSide::top(std::span<PriceLevel> out) const {
  const std::size_t n = std::min(out.size(), levels_.size());
  auto from = levels_.rbegin();
  for (std::size_t i = 0; i < n; ++i, ++from) out[i] = PriceLevel{from->price, from->quantity};
  return n;
}

std::optional<double> BookSide::quantity_at(PriceKey key) const {
  auto slot = const_cast<BookSide*>(this)->find_slot(key);
  if (slot != levels_.end() && slot->key == key) return slot->quantity;
  return std::nullopt;
}

}  // namespace zavro::ws
