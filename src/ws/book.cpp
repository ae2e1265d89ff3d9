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
  const Slot slot = locate(rank);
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
  constexpr std::size_t kOneByOne = 64;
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

void LevelTexts::apply_all(std::span<const LevelChange> changes, std::span<const LevelText> texts) {
  constexpr std::size_t kOneByOne = 64;
  auto worse = [](const Entry& e, PriceKey rank) { return e.rank < rank; };
  if (changes.size() <= kOneByOne) {
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const PriceKey rank = rank_of(changes[i].key);
      auto at = std::lower_bound(entries_.begin() + static_cast<std::ptrdiff_t>(dropped_), entries_.end(), rank, worse);
      const bool found = at != entries_.end() && at->rank == rank;
      // Places counted from the best: the level's own, or the one it takes.
      const auto from_best = static_cast<std::size_t>(entries_.end() - at) - (found ? 1 : 0);
      if (from_best < watched_ && (found || changes[i].quantity > 0)) watched_changed_ = true;
      if (!(changes[i].quantity > 0)) {
        if (found) entries_.erase(at);
      } else if (found) {
        at->text = texts[i];
      } else {
        entries_.insert(at, Entry{rank, texts[i]});
      }
    }
    return;
  }
  // A large batch (a snapshot, a hostile frame) merged at once.
  watched_changed_ = true;
  std::map<PriceKey, LevelText> merged;
  for (std::size_t i = dropped_; i < entries_.size(); ++i)
    merged.emplace_hint(merged.end(), entries_[i].rank, entries_[i].text);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const PriceKey rank = rank_of(changes[i].key);
    if (changes[i].quantity > 0)
      merged.insert_or_assign(rank, texts[i]);
    else
      merged.erase(rank);
  }
  entries_.clear();
  dropped_ = 0;
  entries_.reserve(merged.size());
  for (const auto& [rank, text] : merged) entries_.push_back(Entry{rank, text});
}

void LevelTexts::truncate(std::size_t depth) {
  if (size() <= depth) return;
  if (depth < watched_) watched_changed_ = true;
  dropped_ = entries_.size() - depth;
  if (dropped_ < 64) return;
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(dropped_));
  dropped_ = 0;
  if (entries_.capacity() > 16 * (depth + 64)) entries_.shrink_to_fit();  // after a huge snapshot
}

std::size_t LevelTexts::top(std::span<const LevelText*> out) const {
  const std::size_t n = std::min(out.size(), size());
  for (std::size_t i = 0; i < n; ++i) out[i] = &entries_[entries_.size() - 1 - i].text;
  return n;
}

std::optional<double> BookSide::quantity_at(PriceKey key) const {
  const Slot slot = locate(rank_of(key));
  if (slot.found) return blocks_[slot.block][slot.index].quantity;
  return std::nullopt;
}

}  // namespace zavro::ws
