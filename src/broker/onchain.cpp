/*
 * Reads market names down to a supported base and builds order books out of swap quotes. The rung
 * builder asks a venue's callbacks for growing sizes, cuts the cumulative answers into marginal
 * slices and packs them with the probe's bid and ask. A failed quote shortens one side and leaves
 * the other alone. No state is shared between calls.
 */
#include "broker/onchain.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace zavro::broker::onchain {

namespace {

std::string trimmed_upper(std::string_view text) { return platform::text::to_upper(platform::text::trim(text)); }

std::string total_text(const std::vector<BookLevel>& levels) {
  double sum = 0;
  for (const auto& l : levels) sum += l.quantity;
  return fmt::format("{:.8f}", sum + 0.0);
}

}  // namespace

std::string base_of(std::string_view pair) {
  std::string base = trimmed_upper(pair);
  if (const auto dash = base.find('-'); dash != std::string::npos) base.resize(dash);
  // The length tests keep a bare "USDC" or "USD" from shrinking to an empty name; it stays whole
  // and is refused below as unsupported.
  if (base.size() > 4 && (base.ends_with("USDC") || base.ends_with("USDT")))
    base.resize(base.size() - 4);
  else if (base.size() > 3 && base.ends_with("USD"))
    base.resize(base.size() - 3);
  if (std::find(kBases.begin(), kBases.end(), base) == kBases.end())
    throw Error(fmt::format("Unsupported DEX market {}", pair));
  return base;
}

std::string trade_via_wallet(std::string_view venue) {
  return fmt::format("{} trades run through your connected wallet (Settings → DEX Trading → Swap), not this adapter.",
                     venue);
}

// Selling 4 and then 40 units for 10,000 and 99,000 dollars gives 4 at 2,500, then 36 at 89,000 /
// 36, about 2,472.22.
std::vector<BookLevel> marginal_levels(std::span<const double> inputs, std::span<const std::optional<double>> outputs,
                                       bool base_in) {
  std::vector<BookLevel> levels;
  double prev_in = 0;
  double prev_out = 0;
  for (std::size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    if (!outputs[i]) break;
    const double d_in = inputs[i] - prev_in;
    // Written as a negated test so that NaN stops the walk too.
    if (!(d_in > 0)) break;
    const double d_out = *outputs[i] - prev_out;
    if (!(d_out > 0)) break;
    if (base_in)
      levels.push_back(BookLevel{d_out / d_in, d_in, std::nullopt});
    else
      levels.push_back(BookLevel{d_in / d_out, d_out, std::nullopt});
    prev_in = inputs[i];
    prev_out = *outputs[i];
  }
  return levels;
}

Orderbook quote_book(std::string pair, double bid, double ask, std::vector<BookLevel> bids,
                     std::vector<BookLevel> asks) {
  Orderbook book;
  book.pair = std::move(pair);
  book.best_bid = bid;
  book.best_ask = ask;
  book.spread = ask - bid;
  if (bid > 0) book.spread_pct = (ask - bid) / bid * 100;
  // The totals must be read before the levels are moved into the book.
  book.total_bid_qty = total_text(bids);
  book.total_ask_qty = total_text(asks);
  book.bids = std::move(bids);
  book.asks = std::move(asks);
  return book;
}

std::vector<Instrument> usd_instruments(std::span<const std::string_view> bases) {
  std::vector<Instrument> list;
  for (auto base : bases)
    list.push_back(Instrument{fmt::format("{}-USD", base), std::string(base), "USD", "spot", std::nullopt});
  return list;
}

Task<Orderbook> rung_book(std::string pair, double bid, double ask, double reference,
                          std::function<Task<double>(double usd)> buy, std::function<Task<double>(double base)> sell,
                          std::string_view venue) {
  static constexpr double kRungs[] = {10000, 100000, 1000000};
  std::vector<double> usd_in, base_in;
  std::vector<std::optional<double>> base_out, usd_out;
  for (double usd : kRungs) {
    try {
      const double got = co_await buy(usd);
      // Both lists grow only after the quote succeeds, which keeps inputs and outputs paired by
      // index.
      usd_in.push_back(usd);
      base_out.push_back(got);
    } catch (const std::exception&) {
      break;  // a failed rung only ends this side
    }
  }
  for (double usd : kRungs) {
    // The reference must be above zero. At 2,500 the three sells are 4, 40 and 400 units.
    const double size = usd / reference;
    try {
      const double got = co_await sell(size);
      base_in.push_back(size);
      usd_out.push_back(got);
    } catch (const std::exception&) {
      break;
    }
  }
  // Only failed quotes count here: a side whose first quote answered zero passes and ends up with
  // no levels.
  if (base_out.empty() && usd_out.empty()) throw Error(fmt::format("{} returned no depth for {}", venue, pair));
  auto bids = marginal_levels(base_in, usd_out, true);
  auto asks = marginal_levels(usd_in, base_out, false);
  co_return quote_book(std::move(pair), bid, ask, std::move(bids), std::move(asks));
}

// The ratio is tested after the division, where a zero denominator shows as infinity or NaN. The
// denominator's own test also stops two negatives from passing as a positive price.
double probe_ratio(double numerator, double denominator, std::string_view message) {
  const double r = numerator / denominator;
  if (!(denominator > 0) || !std::isfinite(r) || !(r > 0)) throw Error(std::string(message));
  return r;
}

}  // namespace zavro::broker::onchain
