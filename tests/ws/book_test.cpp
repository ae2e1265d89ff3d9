#include "ws/book.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace zavro::ws {
namespace {

std::string ten_decimals(double price) {
  char text[512];
  std::snprintf(text, sizeof text, "%.10f", price);
  return text;
}

std::string key_text(PriceKey key) {
  // Integer part and ten decimals of the key, as "%.10f" would print them.
  const bool negative = key < 0;
  auto magnitude = static_cast<unsigned __int128>(negative ? -key : key);
  std::string digits;
  while (magnitude != 0 || digits.size() < 11) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  digits.insert(digits.size() - 10, ".");
  return (negative ? "-" : "") + digits;
}

// The key is the ten-decimal text, so it must agree with the C library's
// exact rounding, halfway cases and large prices included.
TEST(PriceKey, AgreesWithTenDecimalTextAndReadsBackAsThatText) {
  std::vector<double> prices = {65000.5, 0.1, 1e-11, 5e-11, 1.5e-10, 2.5e-10, 0.00000000005,
                                123456.78901234567, 1e15, 9.87654321e20, 0.3, 2.675, 1.0000000000499999,
                                64999.9, 0.00012345678901, 1e-300, 0.0};
  std::mt19937_64 random(14);
  std::uniform_real_distribution<double> exponent(-12, 18);
  for (int i = 0; i < 20000; ++i) prices.push_back(std::pow(10.0, exponent(random)));
  for (double price : prices) {
    SCOPED_TRACE(ten_decimals(price));
    auto key = price_key(price);
    ASSERT_TRUE(key.has_value());
    const std::string text = ten_decimals(price);
    EXPECT_EQ(key_text(*key), text);
    EXPECT_EQ(key_price(*key), std::strtod(text.c_str(), nullptr));
  }
}

TEST(PriceKey, RefusesWhatCannotBeKeyed) {
  EXPECT_FALSE(price_key(std::nan("")).has_value());
  EXPECT_FALSE(price_key(INFINITY).has_value());
  EXPECT_FALSE(price_key(1e300).has_value());
}

TEST(BookSide, KeepsBestFirstReplacesRemovesAndTruncatesTheWorst) {
  BookSide bids(BookSide::Order::highest_first);
  BookSide asks(BookSide::Order::lowest_first);
  for (double p : {100.0, 102.0, 101.0, 99.0, 103.0}) {
    bids.apply(*price_key(p), p, p / 100);
    asks.apply(*price_key(p), p, p / 100);
  }
  bids.apply(*price_key(101.0), 101.0, 7);  // replaces
  bids.apply(*price_key(103.0), 103.0, 0);  // removes
  asks.erase(*price_key(99.0));
  asks.apply(*price_key(42.0), 42.0, -1);  // not above 0: nothing to remove, nothing added

  std::vector<PriceLevel> top(10);
  ASSERT_EQ(bids.top(top), 4u);
  EXPECT_EQ(top[0].price, 102.0);
  EXPECT_EQ(top[1].price, 101.0);
  EXPECT_EQ(top[1].quantity, 7.0);
  EXPECT_EQ(top[3].price, 99.0);
  ASSERT_EQ(asks.top(top), 4u);
  EXPECT_EQ(top[0].price, 100.0);
  EXPECT_EQ(top[3].price, 103.0);

  bids.truncate(2);
  ASSERT_EQ(bids.top(top), 2u);
  EXPECT_EQ(top[0].price, 102.0);
  EXPECT_EQ(top[1].price, 101.0);
  asks.truncate(1);
  ASSERT_EQ(asks.top(top), 1u);
  EXPECT_EQ(top[0].price, 100.0);
}

TEST(BookSide, PricesThatPrintAlikeAreOneLevel) {
  BookSide side(BookSide::Order::lowest_first);
  side.apply(*price_key(0.30000000000000004), 0.3, 1);
  side.apply(*price_key(0.3), 0.3, 2);
  EXPECT_EQ(side.size(), 1u);
  EXPECT_EQ(side.quantity_at(*price_key(0.3)), 2.0);
}

// Random walks against a plain sorted map as the reference, on books deep
// enough to span many blocks: levels come and go anywhere, whole stretches
// are emptied so short blocks join, and the worst levels are cut off. Every
// level, not only the top, must match after each phase.
TEST(BookSide, MatchesAReferenceBookOverRandomUpdates) {
  struct Case {
    BookSide::Order order;
    int ticks;     // distinct prices
    int updates;
    int remove_one_in;
  };
  const Case cases[] = {
      {BookSide::Order::highest_first, 3000, 20000, 4},
      {BookSide::Order::lowest_first, 3000, 20000, 4},
      {BookSide::Order::highest_first, 20000, 60000, 3},
      {BookSide::Order::lowest_first, 20000, 60000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    const bool highest = c.order == BookSide::Order::highest_first;
    BookSide side(c.order);
    std::map<PriceKey, double> reference;
    std::mt19937 random(7 + c.ticks);
    std::uniform_int_distribution<int> tick(0, c.ticks);
    std::uniform_int_distribution<int> action(0, c.remove_one_in - 1);
    auto expect_same = [&] {
      ASSERT_EQ(side.size(), reference.size());
      std::vector<PriceLevel> all(reference.size() + 1);
      ASSERT_EQ(side.top(all), reference.size());
      std::size_t i = 0;
      auto check = [&](const auto& level) {
        EXPECT_EQ(*price_key(all[i].price), level.first) << i;
        EXPECT_EQ(all[i].quantity, level.second) << i;
        ++i;
      };
      if (highest)
        for (auto it = reference.rbegin(); it != reference.rend(); ++it) check(*it);
      else
        for (const auto& level : reference) check(level);
    };
    auto update = [&](int t, double quantity) {
      const double price = 60000 + t * 0.5;
      const auto key = *price_key(price);
      side.apply(key, price, quantity);
      if (quantity > 0)
        reference[key] = quantity;
      else
        reference.erase(key);
    };
    for (int i = 0; i < c.updates; ++i) update(tick(random), action(random) == 0 ? 0.0 : 1.0 + (i % 17));
    expect_same();
    // Empty a wide stretch in the middle level by level, then lookups there.
    for (int t = c.ticks / 4; t < c.ticks / 2; ++t) update(t, 0);
    expect_same();
    for (int t = 0; t <= c.ticks; t += 97) {
      const auto key = *price_key(60000 + t * 0.5);
      auto it = reference.find(key);
      EXPECT_EQ(side.quantity_at(key), it == reference.end() ? std::nullopt : std::optional<double>(it->second));
    }
    // Cut to a depth that falls inside a block, keep updating, cut again.
    const std::size_t depth = reference.size() / 3 + 7;
    side.truncate(depth);
    while (reference.size() > depth) {
      if (highest)
        reference.erase(reference.begin());
      else
        reference.erase(std::prev(reference.end()));
    }
    expect_same();
    for (int i = 0; i < c.updates / 4; ++i) update(tick(random), action(random) == 0 ? 0.0 : 2.0 + (i % 5));
    expect_same();
    side.truncate(25);
    while (reference.size() > 25) {
      if (highest)
        reference.erase(reference.begin());
      else
        reference.erase(std::prev(reference.end()));
    }
    expect_same();
    side.truncate(0);
    reference.clear();
    expect_same();
    update(5, 1.0);
    expect_same();
  }
}

// A batch too large to insert level by level is merged; the side must come
// out as the changes applied one by one would leave it.
TEST(BookSide, ALargeBatchEndsAsChangesAppliedInOrder) {
  for (auto order : {BookSide::Order::highest_first, BookSide::Order::lowest_first}) {
    BookSide batched(order), one_by_one(order);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> tick(0, 400);
    std::vector<LevelChange> changes;
    for (int i = 0; i < 3000; ++i) {
      const double price = 100 + tick(random) * 0.25;
      changes.push_back(LevelChange{*price_key(price), price, i % 3 == 0 ? 0.0 : 1.0 + i});
    }
    for (int i = 0; i < 50; ++i) {
      const double price = 100 + i;
      batched.apply(*price_key(price), price, 9);
      one_by_one.apply(*price_key(price), price, 9);
    }
    batched.apply_all(changes);
    for (const auto& c : changes) one_by_one.apply(c.key, c.price, c.quantity);
    ASSERT_EQ(batched.size(), one_by_one.size());
    std::vector<PriceLevel> a(batched.size()), b(one_by_one.size());
    batched.top(a);
    one_by_one.top(b);
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].price, b[i].price);
      EXPECT_EQ(a[i].quantity, b[i].quantity);
    }
  }
}

}  // namespace
}  // namespace zavro::ws
