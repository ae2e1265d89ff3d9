#include "ws/book.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

namespace zavro::ws {

namespace {

// Up to this many changes a message is applied one by one; more, and the
// side is rebuilt in one pass.
constexpr std::size_t kOneByOne = 64;

constexpr std::int64_t kScale = 10'000'000'000;  // 1e10

// Eight digits of `x` (below 1e8) as text, leading zeros included, the
// first digit in the lowest byte: the halves, quarters and digits split in
// parallel lanes of one word, with no store and reload per digit.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint32_t x) {
  std::uint64_t merged = (x / 10000) | (static_cast<std::uint64_t>(x % 10000) << 32);
  const std::uint64_t hundreds = ((merged * 10486) >> 20) & 0x0000007F0000007Full;
  merged = hundreds | ((merged - hundreds * 100) << 16);
  const std::uint64_t tens = ((merged * 103) >> 10) & 0x000F000F000F000Full;
  merged = tens | ((merged - tens * 10) << 8);
  return merged + 0x3030303030303030ull;
}

// The digits as the checksum writes them: no leading zeros, so nothing for
// 0. Writes up to 16 bytes from `at` whatever the length (the caller's
// buffer has room); gives the end of the digits.
char* write_digits(char* at, std::uint64_t digits) {
  if (digits == 0) return at;
  if (digits >= 10'000'000'000'000'000ull) return std::to_chars(at, at + 20, digits).ptr;  // beyond 16 digits
  static constexpr std::uint64_t kPow10[] = {1ull,
                                             10ull,
                                             100ull,
                                             1000ull,
                                             10000ull,
                                             100000ull,
                                             1000000ull,
                                             10000000ull,
                                             100000000ull,
                                             1000000000ull,
                                             10000000000ull,
                                             100000000000ull,
                                             1000000000000ull,
                                             10000000000000ull,
                                             100000000000000ull,
                                             1000000000000000ull,
                                             10000000000000000ull};
  // The count of digits from the highest bit set, corrected by one compare.
  std::size_t count = (static_cast<std::size_t>(64 - std::countl_zero(digits)) * 1233) >> 12;
  count += digits >= kPow10[count] ? 1 : 0;
  if (count <= 8) {
    const std::uint64_t word = eight_digits(static_cast<std::uint32_t>(digits)) >> (8 * (8 - count));
    std::memcpy(at, &word, 8);
    return at + count;
  }
  std::uint64_t first = eight_digits(static_cast<std::uint32_t>(digits / 100'000'000));
  std::uint64_t second = eight_digits(static_cast<std::uint32_t>(digits % 100'000'000));
  if (const std::size_t skip = 8 * (16 - count); skip != 0) {
    first = (first >> skip) | (second << (64 - skip));
    second >>= skip;
  }
  std::memcpy(at, &first, 8);
  std::memcpy(at + 8, &second, 8);
  return at + count;
}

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

BookSide::Slot BookSide::locate(PriceKey rank) const {
  if (blocks_.empty()) return Slot{0, 0, false};
  // Updates cluster at the touch, in the last block: look there first.
  std::size_t b = blocks_.size() - 1;
  if (rank < fronts_[b]) {
    // The last block whose worst level ranks at most `rank`, or the first.
    auto after = std::upper_bound(fronts_.begin(), fronts_.end(), rank);
    b = after == fronts_.begin() ? 0 : static_cast<std::size_t>(after - fronts_.begin()) - 1;
  }
  // A lower bound: halving while many levels are left, then counting the
  // rest, whose comparisons do not wait on each other. Arithmetic, not
  // conditionals: g++ turns those into branches, mispredicted on about
  // every other probe.
  const Block& block = blocks_[b];
  const Entry* base = block.data();
  std::size_t n = block.size();
  while (n > 16) {
    const std::size_t half = n / 2;
    base += static_cast<std::size_t>(base[half - 1].rank < rank) * half;
    n -= half;
  }
  std::size_t index = static_cast<std::size_t>(base - block.data());
  for (std::size_t i = 0; i < n; ++i) index += static_cast<std::size_t>(base[i].rank < rank);
  return Slot{b, index, index < block.size() && block[index].rank == rank};
}

void BookSide::apply(PriceKey key, double price, double quantity) {
  if (!(quantity > 0)) {
    erase(key);
    return;
  }
  const PriceKey rank = rank_of(key);
  place(locate(rank), rank, price, quantity);
}

BookSide::Landing BookSide::apply_landing(PriceKey key, double price, double quantity) {
  const PriceKey rank = rank_of(key);
  const Slot slot = locate(rank);
  std::size_t from_best = blocks_.empty() ? 0 : blocks_[slot.block].size() - slot.index - (slot.found ? 1 : 0);
  for (std::size_t b = slot.block + 1; b < blocks_.size(); ++b) from_best += blocks_[b].size();
  if (!(quantity > 0)) {
    if (!slot.found) return {from_best, Landing::Kind::none};
    erase_at(slot);
    return {from_best, Landing::Kind::removed};
  }
  const bool found = slot.found;
  place(slot, rank, price, quantity);
  return {from_best, found ? Landing::Kind::set : Landing::Kind::added};
}

void BookSide::place(const Slot& slot, PriceKey rank, double price, double quantity) {
  if (slot.found) {
    Entry& e = blocks_[slot.block][slot.index];
    e.quantity = quantity;
    e.price = price;
    return;
  }
  ++count_;
  if (blocks_.empty()) {
    blocks_.emplace_back().push_back(Entry{rank, price, quantity});
    fronts_.push_back(rank);
    return;
  }
  Block& block = blocks_[slot.block];
  block.insert(block.begin() + static_cast<std::ptrdiff_t>(slot.index), Entry{rank, price, quantity});
  if (slot.index == 0) fronts_[slot.block] = rank;
  if (block.size() <= kBlockMax) return;
  // Split in halves; the upper half becomes the next block.
  Block upper;
  upper.reserve(kBlockMax + 1);
  const auto half = block.begin() + static_cast<std::ptrdiff_t>(block.size() / 2);
  upper.assign(half, block.end());
  block.erase(half, block.end());
  const PriceKey front = upper.front().rank;
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(slot.block) + 1, std::move(upper));
  fronts_.insert(fronts_.begin() + static_cast<std::ptrdiff_t>(slot.block) + 1, front);
}

void BookSide::erase(PriceKey key) {
  const Slot slot = locate(rank_of(key));
  if (slot.found) erase_at(slot);
}

void BookSide::erase_at(const Slot& slot) {
  --count_;
  const std::size_t b = slot.block;
  Block& block = blocks_[b];
  block.erase(block.begin() + static_cast<std::ptrdiff_t>(slot.index));
  if (block.empty()) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    fronts_.erase(fronts_.begin() + static_cast<std::ptrdiff_t>(b));
    return;
  }
  if (slot.index == 0) fronts_[b] = block.front().rank;
  if (block.size() >= kBlockMin) return;
  // A short block joins a neighbour when both fit, so the index stays small
  // however levels come and go.
  auto join = [this](std::size_t into) {
    Block& kept = blocks_[into];
    Block& next = blocks_[into + 1];
    kept.insert(kept.end(), next.begin(), next.end());
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(into) + 1);
    fronts_.erase(fronts_.begin() + static_cast<std::ptrdiff_t>(into) + 1);
  };
  if (b + 1 < blocks_.size() && block.size() + blocks_[b + 1].size() <= kBlockMax)
    join(b);
  else if (b > 0 && block.size() + blocks_[b - 1].size() <= kBlockMax)
    join(b - 1);
}

void BookSide::rebuild(std::vector<Entry>&& levels) {
  clear();
  count_ = levels.size();
  // Blocks start half full, so updates anywhere move few levels before a split.
  constexpr std::size_t kFill = kBlockMax / 2;
  for (std::size_t from = 0; from < levels.size(); from += kFill) {
    const std::size_t to = std::min(levels.size(), from + kFill);
    Block block;
    block.reserve(kBlockMax + 1);
    block.assign(levels.begin() + static_cast<std::ptrdiff_t>(from), levels.begin() + static_cast<std::ptrdiff_t>(to));
    fronts_.push_back(block.front().rank);
    blocks_.push_back(std::move(block));
  }
}

void BookSide::apply_all(std::span<const LevelChange> changes) {
  if (changes.size() <= kOneByOne) {
    for (const auto& c : changes) apply(c.key, c.price, c.quantity);
    return;
  }
  std::map<PriceKey, Entry> merged;  // by rank: worst first
  for (const auto& block : blocks_)
    for (const auto& e : block) merged.emplace_hint(merged.end(), e.rank, e);
  for (const auto& c : changes) {
    const PriceKey rank = rank_of(c.key);
    if (c.quantity > 0)
      merged.insert_or_assign(rank, Entry{rank, c.price, c.quantity});
    else
      merged.erase(rank);
  }
  std::vector<Entry> levels;
  levels.reserve(merged.size());
  for (const auto& [rank, e] : merged) levels.push_back(e);
  rebuild(std::move(levels));
}

void BookSide::truncate(std::size_t depth) {
  if (count_ <= depth) return;
  std::size_t drop = count_ - depth;
  count_ = depth;
  std::size_t whole = 0;
  while (whole < blocks_.size() && blocks_[whole].size() <= drop) drop -= blocks_[whole++].size();
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(whole));
  fronts_.erase(fronts_.begin(), fronts_.begin() + static_cast<std::ptrdiff_t>(whole));
  if (drop == 0) return;
  Block& first = blocks_.front();
  first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(drop));
  fronts_.front() = first.front().rank;
}

std::size_t BookSide::top(std::span<PriceLevel> out) const {
  const std::size_t n = std::min(out.size(), count_);
  std::size_t i = 0;
  for (auto block = blocks_.rbegin(); i < n; ++block) {
    const std::size_t take = std::min(n - i, block->size());
    const Entry* from = block->data() + block->size();
    for (std::size_t j = 0; j < take; ++j) {
      --from;
      out[i + j] = PriceLevel{from->price, from->quantity};
    }
    i += take;
  }
  return n;
}

void LevelTexts::apply_all(std::span<const LevelChange> changes, std::span<const WireLevel> wires) {
  if (changes.size() <= kOneByOne) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const PriceKey rank = rank_of(changes[i].key);
      // The place of the level, or where it would go: the entries that rank
      // below it, counted without a branch per entry (a few dozen).
      const Entry* const first = entries_.data() + dropped_;
      const Entry* const last = entries_.data() + entries_.size();
      std::size_t below = 0;
      for (const Entry* e = first; e != last; ++e) below += static_cast<std::size_t>(e->rank < rank);
      const auto at = entries_.begin() + static_cast<std::ptrdiff_t>(dropped_ + below);
      const bool found = at != entries_.end() && at->rank == rank;
      // Places counted from the best: the level's own, or the one it takes.
      const auto from_best = static_cast<std::size_t>(entries_.end() - at) - (found ? 1 : 0);
      if (from_best < watched_ && (found || changes[i].quantity > 0)) stale_ = true;
      if (!(changes[i].quantity > 0)) {
        if (found) entries_.erase(at);
      } else if (found) {
        at->wire = wires[i];
        at->piece.size = kUnwritten;
      } else {
        entries_.insert(at, Entry{rank, wires[i], {0, kUnwritten}});
      }
    }
    return;
  }
  // A large batch (a snapshot, a hostile frame) merged at once.
  stale_ = true;
  std::map<PriceKey, WireLevel> merged;
  for (std::size_t i = dropped_; i < entries_.size(); ++i)
    merged.emplace_hint(merged.end(), entries_[i].rank, entries_[i].wire);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const PriceKey rank = rank_of(changes[i].key);
    if (changes[i].quantity > 0)
      merged.insert_or_assign(rank, wires[i]);
    else
      merged.erase(rank);
  }
  entries_.clear();
  dropped_ = 0;
  entries_.reserve(merged.size());
  for (const auto& [rank, wire] : merged) entries_.push_back(Entry{rank, wire, {0, kUnwritten}});
}

void LevelTexts::apply_all(BookSide& side, std::span<const LevelChange> changes, std::span<const WireLevel> wires) {
  // Texts that do not hold the side's levels (never so when only changed
  // here) find their own places.
  if (changes.size() > kOneByOne || size() != side.size()) {
    side.apply_all(changes);
    apply_all(changes, wires);
    return;
  }
  using Kind = BookSide::Landing::Kind;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto landing = side.apply_landing(changes[i].key, changes[i].price, changes[i].quantity);
    if (landing.kind == Kind::none) continue;
    if (landing.from_best < watched_) stale_ = true;
    // Places from the best count back from the end.
    const auto at = entries_.end() - static_cast<std::ptrdiff_t>(landing.from_best);
    if (landing.kind == Kind::added) {
      const PriceKey rank = rank_of(changes[i].key);
      entries_.insert(at, Entry{rank, wires[i], {0, kUnwritten}});
    } else if (landing.kind == Kind::removed) {
      entries_.erase(at - 1);
    } else {
      (at - 1)->wire = wires[i];
      (at - 1)->piece.size = kUnwritten;
    }
  }
}

void LevelTexts::truncate(std::size_t depth) {
  if (size() <= depth) return;
  if (depth < watched_) stale_ = true;
  dropped_ = entries_.size() - depth;
  if (dropped_ < 64) return;
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(dropped_));
  dropped_ = 0;
  if (entries_.capacity() > 16 * (depth + 64)) entries_.shrink_to_fit();  // after a huge snapshot
}

std::optional<platform::crypto::Crc32Piece> LevelTexts::watched_piece() const {
  if (!stale_) return watched_piece_;
  stale_ = false;
  watched_piece_.reset();
  std::array<platform::crypto::Crc32Piece, 32> pieces;
  const std::size_t n = std::min({watched_, size(), pieces.size()});
  const Entry* e = entries_.data() + entries_.size();
  for (std::size_t i = 0; i < n; ++i) {
    --e;
    if (e->piece.size == kUnwritten) {
      if (e->wire.price == kNoWire || e->wire.quantity == kNoWire) {
        e->piece.size = kUnknown;
      } else {
        // Two numbers of at most 20 digits after eight zero bytes, and room
        // for the 16 bytes that writing the last one may store past its end.
        // Zero bytes before a text leave a register from empty as it was,
        // so the text is taken from the zero padding on in whole words.
        char text[72];
        std::memset(text, 0, 8);
        char* const end = write_digits(write_digits(text + 8, e->wire.price), e->wire.quantity);
        const auto length = static_cast<std::size_t>(end - (text + 8));
        const std::size_t words = (length + 7) & ~std::size_t{7};
        e->piece = {platform::crypto::crc32_piece({end - words, words}), static_cast<std::uint32_t>(length)};
      }
    }
    if (e->piece.size == kUnknown) return std::nullopt;
    pieces[i] = e->piece;
  }
  watched_piece_ = platform::crypto::crc32_joined_piece(std::span(pieces).first(n));
  return watched_piece_;
}

std::optional<double> BookSide::quantity_at(PriceKey key) const {
  const Slot slot = locate(rank_of(key));
  if (slot.found) return blocks_[slot.block][slot.index].quantity;
  return std::nullopt;
}

}  // namespace zavro::ws
