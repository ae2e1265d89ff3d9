#pragma once
// The table every venue's place_order is run through against its fake: the
// side in other letter cases, with a space before it, and a word that is no
// side at all. A refused side fails with the venue's sentence and sends
// nothing; an accepted one reaches the venue with the side meant.
//
//   fakes::expect_sides(fakes::exchange_sides(),
//       [&](const std::string& side) { return place(side); },  // "" or the failure's message
//       [&] { return venue.requests().size(); },
//       [&] { return nlohmann::json::parse(okx.placed().back())["side"].get<std::string>(); });

#include <cstddef>
#include <limits>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakes/task_failure.hpp"

namespace zavro::fakes {

struct SideRow {
  std::string side;
  std::optional<std::string> refusal;  // the message; none when the order goes out
  std::string sent{};                  // with an order that goes out: the side as the venue receives it
};

// An exchange takes buy and sell in any letter case and nothing else: "BUY"
// and "Sell" go out as `buy` and `sell` (the venue's spelling), " buy" (never
// trimmed) and "short" fail with `refusal` naming the side as given: the
// order gate's sentence, which reads every side before an adapter does.
inline std::vector<SideRow> exchange_sides(std::string buy = "buy", std::string sell = "sell",
                                           std::string refusal = "\"{}\" is not an order side: use buy or sell.") {
  return {{"BUY", std::nullopt, std::move(buy)},
          {"Sell", std::nullopt, std::move(sell)},
          {" buy", fmt::format(fmt::runtime(refusal), " buy")},
          {"short", fmt::format(fmt::runtime(refusal), "short")}};
}

// Places one order per row. `sent` counts the requests the fake has
// received; `last_side` (when given) reads the side of the last order as
// received.
inline void expect_sides(const std::vector<SideRow>& rows, const std::function<std::string(const std::string&)>& place,
                         const std::function<std::size_t()>& sent,
                         const std::function<std::string()>& last_side = nullptr) {
  for (const auto& row : rows) {
    SCOPED_TRACE("side \"" + row.side + "\"");
    const std::size_t before = sent();
    const std::string failure = place(row.side);
    if (row.refusal) {
      EXPECT_EQ(failure, *row.refusal);
      EXPECT_EQ(sent(), before) << "a refused side reached the venue";
      continue;
    }
    EXPECT_EQ(failure, "");
    EXPECT_GT(sent(), before);
    if (last_side && !row.sent.empty()) {
      EXPECT_EQ(last_side(), row.sent);
    }
  }
}

// Quantities no venue may be sent: negative ones (a venue that spells a
// sell as a negative amount would otherwise drop the sign and trade the
// other way), zero, a subnormal and numbers that are not finite. Each fails
// with "Invalid order quantity {}: it must be a positive number." (the
// number as written) and sends nothing.
inline void expect_quantities_refused(const std::function<std::string(double)>& place,
                                      const std::function<std::size_t()>& sent) {
  const std::vector<std::pair<double, std::string>> rows = {
      {-1000, "-1000"},
      {-1, "-1"},
      {0, "0"},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [quantity, written] : rows) {
    SCOPED_TRACE("quantity " + written.substr(0, 12));
    const std::size_t before = sent();
    EXPECT_EQ(place(quantity), "Invalid order quantity " + written + ": it must be a positive number.");
    EXPECT_EQ(sent(), before) << "a refused quantity reached the venue";
  }
}

}  // namespace zavro::fakes
