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
#include <string_view>
#include <vector>

#include "platform/crypto.hpp"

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

// A number as the venue wrote it, for venues that check their books by its
// text: its digits without the point or the leading zeros, read as an
// integer ("0.00159953" -> 159953, "45285.21000000" -> 4528521000000);
// kNoWire when the text is not known.
inline constexpr std::uint64_t kNoWire = ~std::uint64_t{0};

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
  // Where apply() left a change: the place of the level counted from the
  // best (its own, or the one it takes), and what it did there.
  struct Landing {
    enum class Kind : std::uint8_t { none, set, added, removed };
    std::size_t from_best;
    Kind kind;
  };
  // As apply(), telling where; a little more work for a change deep in a
  // large side, so for the venues that keep something in step by place.
  Landing apply_landing(PriceKey key, double price, double quantity);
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
  void place(const Slot& slot, PriceKey rank, double price, double quantity);
  void erase_at(const Slot& slot);
  void rebuild(std::vector<Entry>&& levels);

  Order order_;
  std::vector<Block> blocks_;     // worst first, best last
  std::vector<PriceKey> fronts_;  // the rank of each block's worst level
  std::size_t count_ = 0;
};

// A level's price and quantity as the venue wrote them, each as its digits
// (see kNoWire), as a venue message gives them.
struct WireLevel {
  std::uint64_t price = kNoWire;
  std::uint64_t quantity = kNoWire;
};

// The written digits of one side's levels, kept beside its BookSide by
// venues that check their books (Kraken), changed by the same changes and
// cut to the same depth, so it holds exactly the side's levels. A level's
// text is written out only once it is among the best a check covers, and
// only its CRC-32 register is kept, while the level stays. Meant for a
// venue's small depth: a few dozen levels.
class LevelTexts {
 public:
  // `watched`: the best levels the venue's check covers.
  explicit LevelTexts(BookSide::Order order, std::size_t watched = 10) : order_(order), watched_(watched) {}
  // As BookSide::apply_all() with the same changes; wires[i] goes with changes[i].
  void apply_all(std::span<const LevelChange> changes, std::span<const WireLevel> wires);
  // The changes applied to `side` (as its apply_all()) and to these texts,
  // which hold the side's levels: a few changes go where the side put them,
  // with no search of their own.
  void apply_all(BookSide& side, std::span<const LevelChange> changes, std::span<const WireLevel> wires);
  void clear() {
    entries_.clear();
    dropped_ = 0;
    stale_ = true;
  }
  void truncate(std::size_t depth);
  std::size_t size() const { return entries_.size() - dropped_; }
  // The watched levels, best first, as one piece of the venue's check:
  // each level's price and quantity as written, one after the other, each
  // without its point and leading zeros, given as the CRC-32 register of
  // that text and its length. None while a level's text cannot be told.
  // Kept until a change reaches the watched levels, and each level's own
  // piece while the level stays, so a message that leaves them alone costs
  // nothing here.
  std::optional<platform::crypto::Crc32Piece> watched_piece() const;

 private:
  // Piece sizes that mark a piece not worked out yet, and one that cannot be.
  static constexpr std::uint32_t kUnwritten = ~std::uint32_t{0};
  static constexpr std::uint32_t kUnknown = kUnwritten - 1;
  struct Entry {
    PriceKey rank;  // as BookSide ranks: a worse level has the smaller rank
    WireLevel wire;
    mutable platform::crypto::Crc32Piece piece;  // worked out once it is watched
  };
  PriceKey rank_of(PriceKey key) const { return order_ == BookSide::Order::highest_first ? key : -key; }
  BookSide::Order order_;
  std::size_t watched_;
  std::vector<Entry> entries_;  // worst first, best last
  // The worst entries cut off by truncate(), removed only now and then: a
  // venue at its full depth cuts one level for nearly every one it adds.
  std::size_t dropped_ = 0;
  // Whether a watched level may have changed since `watched_piece_` was
  // worked out.
  mutable bool stale_ = true;
  mutable std::optional<platform::crypto::Crc32Piece> watched_piece_;
};

struct Book {
  BookSide bids{BookSide::Order::highest_first};
  BookSide asks{BookSide::Order::lowest_first};
  // The levels' texts, for venues that check their books; empty otherwise.
  LevelTexts bid_texts{BookSide::Order::highest_first};
  LevelTexts ask_texts{BookSide::Order::lowest_first};
  // For venues that send a check of the book with each message: the book
  // was found wrong and emptied, and its changes wait for the fresh snapshot
  // that was asked for.
  bool awaiting_snapshot = false;
  // The wait before such a book is asked for again, in milliseconds: the
  // feed's back-off, doubled for every check failed since the last good
  // snapshot (0: none failed).
  std::uint32_t resync_wait_ms = 0;
  // Names the latest of those waits; an earlier one that comes due is stale.
  std::uint64_t resync_tag = 0;
};

}  // namespace zavro::ws
