#pragma once
// Order books kept from venue deltas. Levels are matched by their price
// written with ten decimal places, so two prices that print alike are one
// level; the key is that decimal held as an integer count of 1e-10 units,
// and the price shown for a level is that decimal read back.
//
// Each side is a sorted sequence of short sorted blocks, worst level first
// and the best level at the end of the last block. An update, near the touch
// or deep in a 20,000-level book, searches the small index of block fronts
// and moves at most one block's levels; the best N levels are read from the
// last blocks without a search.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zavro::ws {

// Price in units of 1e-10, as the ten-decimal text of the price gives it.
using PriceKey = __int128;

// The key of `price`, rounded exactly as "%.10f" rounds; none for a price
// that is not finite or too large to key (beyond about 1e27).
std::optional<PriceKey> price_key(double price);
// The double that the key's ten-decimal text reads back as.
double key_price(PriceKey key);

struct PriceLevel {
  double price;
  double quantity;
};

// One level of a venue message: its key, its price as shown, the new
// quantity (not above 0: remove).
struct LevelChange {
  PriceKey key;
  double price;
  double quantity;
};

class BookSide {
 public:
  enum class Order { highest_first, lowest_first };  // bids, asks
  explicit BookSide(Order order) : order_(order) {}

  // Sets the level's quantity, inserting it when new; a quantity that is
  // not above 0 removes the level instead.
  void apply(PriceKey key, double price, double quantity);
  void erase(PriceKey key);
  // The changes in order, as apply() one by one would leave the side; a
  // large batch (a snapshot, a hostile frame) is merged in O(n log n)
  // instead of moving the array for every level.
  void apply_all(std::span<const LevelChange> changes);
  void clear() {
    blocks_.clear();
    fronts_.clear();
    count_ = 0;
  }
  // Drops the worst levels beyond `depth`.
  void truncate(std::size_t depth);

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The best `out.size()` levels (or fewer), best first; gives the count.
  std::size_t top(std::span<PriceLevel> out) const;
  std::optional<double> quantity_at(PriceKey key) const;

 private:
  // Levels are held by rank, the key turned so that a worse level always has
  // the smaller rank (bids: the key, asks: its negation): one plain
  // comparison orders both sides.
  struct Entry {
    PriceKey rank;
    double price;
    double quantity;
  };
  PriceKey rank_of(PriceKey key) const { return order_ == Order::highest_first ? key : -key; }
  // A block holds at most kBlockMax levels; one that falls below kBlockMin
  // joins a neighbour when both fit in one block.
  static constexpr std::size_t kBlockMax = 128;
  static constexpr std::size_t kBlockMin = 32;
  using Block = std::vector<Entry>;
  struct Slot {
    std::size_t block;
    std::size_t index;  // position in the block, where the key is or would go
    bool found;
  };
  Slot locate(PriceKey rank) const;
  void erase_at(const Slot& slot);
  void rebuild(std::vector<Entry>&& levels);

  Order order_;
  std::vector<Block> blocks_;     // worst first, best last
  std::vector<PriceKey> fronts_;  // the rank of each block's worst level
  std::size_t count_ = 0;
};

struct Book {
  BookSide bids{BookSide::Order::highest_first};
  BookSide asks{BookSide::Order::lowest_first};
};

}  // namespace zavro::ws
