// "swap_quote": the checks, the amount, every venue and the gas price asked
// at once, limit floors, dollar values, ranking, the guards and the store.
#include "commands/swap_quote.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "broker/order_value.hpp"
#include "platform/page_error.hpp"
#include "platform/text.hpp"
#include "watcher/settings.hpp"
#include "web3/rpc.hpp"

namespace zavro::commands::swap {

namespace {

namespace uni = web3::uniswap;
using platform::text::trim;

struct Store {
  std::mutex mutex;
  std::map<std::string, StoredQuote> entries;
};
Store& store() {
  static Store s;
  return s;
}

void prune_locked(Store& s, std::uint64_t now) {
  for (auto it = s.entries.begin(); it != s.entries.end();) {
    const auto age = static_cast<std::int64_t>(now) - static_cast<std::int64_t>(it->second.created_at);
    if (age >= static_cast<std::int64_t>(kQuoteLifetimeS))
      it = s.entries.erase(it);
    else
      ++it;
  }
}

constexpr const char* kUnmeasuredImpact =
    "The price impact of this swap couldn't be measured, so check the amount you receive before you swap.";

bool stablecoin(std::string_view s) { return s == "USDC" || s == "USDT" || s == "DAI"; }

// Decimal text in whole-token units to raw units; nothing when it does not
// read as a plain decimal. More fraction digits than the token has is
// refused rather than cut, so the amount sold is exactly the amount typed.
std::optional<uint256_t> parse_amount(std::string_view text, unsigned decimals) {
  if (decimals > 77) return std::nullopt;
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  const auto point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || !digits(fraction)) return std::nullopt;
  if (fraction.size() > decimals)
    throw std::runtime_error(
        ::fmt::format("This token has {} decimals; enter an amount with no more than that.", decimals));
  std::string all = std::string(whole) + std::string(fraction) + std::string(decimals - fraction.size(), '0');
  const auto first = all.find_first_not_of('0');
  all = first == std::string::npos ? std::string("0") : all.substr(first);
  if (all.size() > 78) return std::nullopt;
  try {
    return web3::u256_from_dec(all);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double as_double(const uint256_t& v) { return v.convert_to<double>(); }

std::optional<double> net_usd(const Candidate& c, std::optional<double> out_unit, std::optional<double> gas_unit) {
  if (!out_unit) return std::nullopt;
  double net = *out_unit * as_double(c.amount_out);
  if (gas_unit) net -= *gas_unit * static_cast<double>(c.gas_units);
  return net;
}

// Greater first in the IEEE total order.
bool total_greater(double a, double b) {
  auto key = [](double x) {
    std::int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? i ^ std::numeric_limits<std::int64_t>::max() : i;
  };
  return key(a) > key(b);
}

}  // namespace

// --- the quote store ----------------------------------------------------------------

namespace quotes {

void insert(const std::string& id, StoredQuote quote, std::uint64_t now) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  prune_locked(s, now);
  s.entries.insert_or_assign(id, std::move(quote));
}

void prune(std::uint64_t now) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  prune_locked(s, now);
}

std::optional<StoredQuote> lookup(const std::string& id) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(id);
  if (it == s.entries.end()) return std::nullopt;
  return it->second;
}

bool update(const std::string& id, const std::function<void(VenueData&)>& change) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(id);
  if (it == s.entries.end()) return false;
  change(it->second.data);
  return true;
}

void remove(const std::string& id) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.entries.erase(id);
}

std::size_t size() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  return s.entries.size();
}

void clear() {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.entries.clear();
}

}  // namespace quotes

// --- quoting --------------------------------------------------------------------------

Task<uint256_t> spend_amount(std::string amount, std::optional<std::string> keep_native, std::optional<Address> token,
                             std::uint8_t decimals, Address wallet, web3::rpc::Rpc& rpc) {
  const auto text = trim(amount);
  uint256_t value;
  if (keep_native && platform::text::iequals(text, "max")) {
    value = web3::max_uint(256);
  } else {
    const auto parsed = parse_amount(text, decimals);
    if (!parsed) throw std::runtime_error("Enter a valid amount.");
    value = *parsed;
  }
  if (!text.empty() && text.front() == '-') throw std::runtime_error("Enter an amount greater than zero.");
  if (keep_native) {
    uint256_t reserve = 0;
    try {
      if (auto r = parse_amount(trim(*keep_native), web3::kNativeDecimals)) reserve = *r;
    } catch (const std::exception&) {
    }
    const uint256_t balance = co_await uni::balance_of(rpc, wallet, token);
    uint256_t spendable = balance;
    if (!token) spendable = reserve > balance ? uint256_t(0) : balance - reserve;
    value = std::min(value, spendable);
    if (value == 0) throw std::runtime_error("Nothing left to spend after the gas reserve.");
  }
  if (value == 0) throw std::runtime_error("Enter an amount greater than zero.");
  co_return value;
}

Task<std::optional<double>> gas_unit_usd(const QuoteContext& ctx) {
  try {
    const auto price = co_await ctx.rpc->request("eth_gasPrice", nlohmann::json::array());
    const uint256_t gas_price = web3::rpc::parse_u256(price);
    const uint256_t probe = web3::pow10(16);
    const auto best = co_await uni::best_route(*ctx.rpc, ctx.deployment, std::nullopt, ctx.deployment.usdc, probe);
    const double native_usd = as_double(best.amount_out) / 1e6 * 100.0;
    co_return as_double(gas_price) / 1e18 * native_usd;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

Task<Candidate> apply_limit(Candidate c, const QuoteContext& ctx, uint256_t floor) {
  if (c.amount_out < floor) throw std::runtime_error("price is past your limit");
  // A zero output under a zero floor leaves all the room there is.
  const uint256_t room_wide = c.amount_out == 0 ? uint256_t(10000) : (c.amount_out - floor) * 10000 / c.amount_out;
  const std::uint32_t room = room_wide > 0xffffffffu ? 10000u : room_wide.convert_to<std::uint32_t>();
  const std::uint32_t tolerance = std::min(ctx.slippage_bps, room);
  if (auto* sushi = std::get_if<venue_data::SushiSwap>(&c.data)) {
    (void)sushi;
    if (c.min_out < floor) {
      QuoteContext tighter = ctx;
      tighter.slippage_bps = tolerance;
      Candidate again = co_await quote_sushi(tighter);
      if (again.min_out < floor) throw std::runtime_error("price is past your limit");
      co_return again;
    }
    co_return c;
  }
  if (auto* d = std::get_if<venue_data::Definitive>(&c.data)) {
    const double t = static_cast<double>(tolerance) / 10000.0;
    d->max_slippage = std::isnan(d->max_slippage) ? t : std::min(d->max_slippage, t);
    c.min_out = std::max(c.min_out, floor);
    co_return c;
  }
  std::visit(
      [&](auto& v) {
        if constexpr (requires { v.min_out; v.fee; }) {
          uint256_t gross = floor;
          if (v.fee) {
            const uint256_t keep = 10000 - v.fee->second;
            gross = (floor * 10000 + keep - 1) / keep;
          }
          v.min_out = std::max(v.min_out, gross);
          c.min_out = v.fee ? v.min_out * (10000 - v.fee->second) / 10000 : v.min_out;
        }
      },
      c.data);
  co_return c;
}

Task<QuoteView> swap_quote(platform::AppHandle app, std::uint64_t chain_id, std::optional<std::string> token_in_text,
                           std::optional<std::string> token_out_text, std::string amount_text,
                           std::uint32_t slippage_bps, std::optional<std::string> venue_text_arg,
                           std::optional<std::string> keep_native, std::optional<double> limit_price,
                           std::optional<std::int64_t> expires_at) {
  // A limit order whose approval window has closed is refused before anything else.
  if (expires_at && static_cast<std::int64_t>(now_s()) >= *expires_at)
    throw std::runtime_error("This limit order's approval window has closed. Nothing was sent.");
  // The chain, and its swap contracts.
  const web3::Chain& c = chain(chain_id);
  const auto dep = uni::deployment(chain_id);
  if (!dep) throw std::runtime_error("Swaps aren't available on this network.");
  // The connected account, the slippage, the venue asked for and the two tokens.
  const Address wallet = connected_account(chain_id);
  if (slippage_bps < 1 || slippage_bps > 500)
    throw std::runtime_error(::fmt::format("Slippage must be between 0.01% and {}%.", 5));
  std::optional<Venue> chosen;
  if (venue_text_arg) {
    const auto v = trim(*venue_text_arg);
    if (!v.empty() && v != "best") {
      chosen = parse_venue(v);
      if (!chosen) throw std::runtime_error(::fmt::format("Unknown venue {}", v));
    }
  }
  const Asset in = resolve_asset(c, token_in_text);
  const Asset out = resolve_asset(c, token_out_text);
  if (in.address.value_or(dep->wrapped_native) == out.address.value_or(dep->wrapped_native))
    throw std::runtime_error("Wrapping and unwrapping isn't a swap \u2014 use your wallet for that.");
  const auto settings = watcher::settings::load(app);
  auto rpc = web3::rpc::Rpc::for_chain(c, settings.web3_rpc_overrides);
  // The amount to spend in the token's smallest units.
  const uint256_t amount = co_await spend_amount(amount_text, keep_native, in.address, in.decimals, wallet, rpc);
  // A venue asked for by name must serve this chain.
  if (chosen && !venue_available(*chosen, chain_id))
    throw std::runtime_error(::fmt::format("{} isn't available on {}.", venue_name(*chosen), c.name));

  // Every venue and the gas price are asked at once.
  QuoteContext ctx;
  ctx.amount_in = amount;
  ctx.chain = &c;
  ctx.rpc = &rpc;
  ctx.deployment = *dep;
  ctx.wallet = wallet;
  ctx.slippage_bps = slippage_bps;
  ctx.decimals_in = in.decimals;
  ctx.decimals_out = out.decimals;
  ctx.token_in = in.address;
  ctx.token_out = out.address;

  std::vector<Answer> answers(std::size(kVenues));
  std::optional<double> gas_unit;
  {
    std::vector<Task<void>> jobs;
    for (std::size_t i = 0; i < std::size(kVenues); ++i) {
      jobs.push_back([](Answer& slot, Venue v, std::optional<Venue> pick, const QuoteContext& cx) -> Task<void> {
        slot = co_await venue_job(v, pick, cx);
      }(answers[i], kVenues[i], chosen, ctx));
    }
    jobs.push_back([](std::optional<double>& slot, const QuoteContext& cx) -> Task<void> {
      slot = co_await gas_unit_usd(cx);
    }(gas_unit, ctx));
    co_await platform::runtime::run_all(std::move(jobs));
  }

  // The answers of the venues that ran; a limit price raises each minimum out to its floor.
  std::vector<std::pair<Venue, Answer>> kept;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (!job_runs(kVenues[i], chain_id, chosen)) continue;
    kept.emplace_back(kVenues[i], std::move(answers[i]));
  }
  std::optional<uint256_t> floor;
  if (limit_price) {
    floor = limit_floor(in.symbol, out.symbol, amount, in.decimals, out.decimals, *limit_price);
    for (auto& [v, answer] : kept) {
      auto* cand = std::get_if<Candidate>(&answer);
      if (!cand) continue;
      try {
        Candidate adjusted = co_await apply_limit(*cand, ctx, *floor);
        answer = std::move(adjusted);
      } catch (const std::exception& e) {
        answer = venue_failure(e);
      }
    }
  }
  // Quotes apart from failures; without a single quote the failures are the answer.
  std::vector<Candidate> candidates;
  std::vector<std::pair<Venue, VenueFailure>> failures;
  for (auto& [v, answer] : kept) {
    if (auto* cand = std::get_if<Candidate>(&answer))
      candidates.push_back(std::move(*cand));
    else
      failures.emplace_back(v, std::get<VenueFailure>(std::move(answer)));
  }
  if (candidates.empty()) {
    std::string why;
    // The same failures for the page, each with its venue and code.
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (const auto& [v, e] : failures) {
      if (!why.empty()) why += " \u00b7 ";
      why += ::fmt::format("{}: {}", venue_name(v), e.text);
      listed.push_back({{"venue", v},
                        {"venue_name", venue_name(v)},
                        {"error", e.text},
                        {"error_code", e.code ? nlohmann::ordered_json(*e.code) : nlohmann::ordered_json()}});
    }
    throw platform::PageError(::fmt::format("No venue could quote this swap. {}", why), {{"failures", std::move(listed)}});
  }

  // The swap's value in dollars, from a stablecoin side or a route to USDC.
  uint256_t best_out = 0;
  for (const auto& cand : candidates) best_out = std::max(best_out, cand.amount_out);
  std::optional<double> usd;
  if (stablecoin(in.symbol)) {
    usd = to_f64(amount, in.decimals);
  } else if (stablecoin(out.symbol)) {
    usd = to_f64(best_out, out.decimals);
  } else {
    try {
      const auto valued = co_await uni::best_route(rpc, *dep, in.address, dep->usdc, amount);
      usd = as_double(valued.amount_out) / 1e6;
    } catch (const std::exception&) {
    }
  }
  // With every output zero there is no price per unit to speak of.
  std::optional<double> out_unit;
  if (usd && best_out > 0) out_unit = *usd / as_double(best_out);

  // Best first: by net dollar value after gas where known, else by amount out.
  std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    const auto na = net_usd(a, out_unit, gas_unit), nb = net_usd(b, out_unit, gas_unit);
    if (na && nb) return total_greater(*na, *nb);
    return a.amount_out > b.amount_out;
  });
  const Candidate& winner = candidates.front();

  // Every quote and every failure with a message, for the user to compare.
  QuoteView view;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& cand = candidates[i];
    AltQuote row;
    row.venue = cand.venue;
    row.amount_out = fmt(cand.amount_out, out.decimals);
    row.net_usd = net_usd(cand, out_unit, gas_unit);
    if (gas_unit) row.gas_usd = *gas_unit * static_cast<double>(cand.gas_units);
    row.chosen = i == 0;
    view.alternatives.push_back(std::move(row));
  }
  for (const auto& [v, e] : failures) {
    if (e.text.empty()) continue;
    AltQuote row;
    row.venue = v;
    row.error = e.text;
    row.error_code = e.code;
    view.alternatives.push_back(std::move(row));
  }

  // What blocks the swap or warns about it. An impact that could not be measured (a failed probe) is
  // neither taken for zero nor a reason to leave the user without a route:
  // the view shows it as unknown and the review says so. Under a size cap, a
  // swap without a dollar value is held back, as an order without a price is.
  if (winner.price_impact && *winner.price_impact >= 0.15) {
    view.blocked =
        ::fmt::format("Price impact is {:.1f}% \u2014 too high to trade safely.", *winner.price_impact * 100);
  } else if (usd && zavro::broker::order_value::over_cap(*usd, settings.max_order_usd)) {
    view.blocked = ::fmt::format("This swap exceeds your max order size (${:.0f}).", settings.max_order_usd);
  } else if (!usd && settings.max_order_usd > 0) {
    view.blocked = ::fmt::format("No dollar price is known for {}, so this swap cannot be checked against your max "
                                 "order size (${:.0f}).",
                                 in.symbol, settings.max_order_usd);
  }
  if (!view.blocked && !winner.price_impact)
    view.warning = kUnmeasuredImpact;
  else if (!view.blocked && *winner.price_impact >= 0.02)
    view.warning = ::fmt::format("High price impact: {:.2f}%", *winner.price_impact * 100);

  // A new quote id; the winning quote is kept under it for the swap to use, unless blocked.
  view.quote_id = new_quote_id();
  const std::uint64_t now = now_s();
  if (view.blocked) {
    quotes::prune(now);
  } else {
    StoredQuote q;
    q.created_at = now;
    q.chain_id = chain_id;
    q.owner = wallet;
    q.venue = winner.venue;
    q.token_in = in.address;
    q.token_out = out.address;
    q.symbol_in = in.symbol;
    q.symbol_out = out.symbol;
    q.decimals_in = in.decimals;
    q.decimals_out = out.decimals;
    q.amount_in = amount;
    q.amount_in_text = fmt(amount, in.decimals);
    q.min_out = winner.min_out;
    q.limit_min = floor;
    q.expires_at = expires_at;
    q.data = winner.data;
    quotes::insert(view.quote_id, std::move(q), now);
  }

  // What the user is shown.
  view.chain_id = chain_id;
  view.venue = winner.venue;
  view.symbol_in = in.symbol;
  view.symbol_out = out.symbol;
  view.amount_in = fmt(amount, in.decimals);
  view.amount_out = fmt(winner.amount_out, out.decimals);
  view.amount_out_raw = web3::to_dec(winner.amount_out);
  view.min_received = fmt(winner.min_out, out.decimals);
  view.fee_bips = winner.fee ? winner.fee->second : 0;
  view.fee_amount = fmt(winner.fee_amount, out.decimals);
  view.rate = to_f64(winner.amount_out + winner.fee_amount, out.decimals) / to_f64(amount, in.decimals);
  view.price_impact = winner.price_impact.value_or(std::nan(""));
  view.route = winner.route;
  view.note = winner.note;
  view.usd_value = usd;
  if (gas_unit) view.gas_usd = *gas_unit * static_cast<double>(winner.gas_units);
  if (floor) view.limit_min = fmt(*floor, out.decimals);
  co_return view;
}

}  // namespace zavro::commands::swap
