// The six venue jobs of a swap quote, their gate, the allowance check and
// the route labels.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/swap_quote.hpp"
#include "platform/page_error.hpp"
#include "web3/definitive.hpp"
#include "web3/rpc.hpp"

namespace zavro::commands::swap {

namespace {

namespace uni = web3::uniswap;

// Holds the service clients that use_service_clients has installed, beside the mutex that guards
// them. Both functions that touch clients take the lock first; an empty optional means the shared
// clients are in use.
struct ClientSlot {
  std::mutex mutex;
  std::optional<ServiceClients> clients;
};
// A function-local static is built once, on first use, even when several threads arrive together.
ClientSlot& client_slot() {
  static ClientSlot s;
  return s;
}

// A thousandth of the input, small enough that its rate can stand for the price before the swap
// moves it. An input of 2,500,000 raw units is probed with 2,500; 999 or less divides to zero and
// is probed with 1 instead.
uint256_t probe_amount(const uint256_t& amount_in) {
  const uint256_t p = amount_in / 1000;
  return p == 0 ? uint256_t(1) : p;
}

// The impact against a probe output; unknown when the probe gave nothing.
std::optional<double> impact_of(const uint256_t& amount_in, const uint256_t& out, const uint256_t& probe_in,
                                const std::optional<uint256_t>& probe_out) {
  // A probe can round down to zero output, which gives no rate to compare with, so it counts as no
  // probe at all.
  if (!probe_out || *probe_out == 0) return std::nullopt;
  return uni::price_impact(amount_in, out, probe_in, *probe_out);
}

// What every on-chain router's quote fills the same way; the caller adds its
// venue's data.
Candidate router_candidate(const QuoteContext& ctx, Venue venue, const uint256_t& out, std::string route,
                           const uint256_t& probe_in, const std::optional<uint256_t>& probe_out,
                           std::uint64_t gas_units) {
  Candidate c;
  // The least output accepted is the quoted output lowered by the slippage setting. The router
  // quotes copy this c.min_out into their venue data, so both places hold the same number.
  c.min_out = uni::apply_bps_down(out, ctx.slippage_bps);
  c.route = std::move(route);
  c.amount_out = out;
  c.price_impact = impact_of(ctx.amount_in, out, probe_in, probe_out);
  c.gas_units = gas_units;
  c.venue = venue;
  return c;
}

// Joins the token names with arrows. The separator goes in front of each name once something has
// been written, so a single token gets none and an empty list gives an empty text.
std::string joined_path(const web3::Chain& chain, const std::vector<Address>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += " \u2192 ";
    out += token_name(chain, t);
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// "A → B → C (part, part)": the tokens a route passes and its pools.
std::string path_label(const web3::Chain& chain, const std::vector<Address>& tokens,
                       const std::vector<std::string>& pools) {
  return ::fmt::format("{} ({})", joined_path(chain, tokens), joined(pools));
}

// A rough gas figure from a fixed base, a cost per pool and 50,000 for an approval when the
// allowance is short. A Uniswap route over two pools with a short allowance gives 80,000 + 50,000
// + 2 * 60,000 = 250,000.
std::uint64_t route_gas(std::uint64_t base, std::uint64_t per_pool, std::size_t pools, bool short_allowance) {
  return base + (short_allowance ? 50'000 : 0) + per_pool * pools;
}

// Native replaced by the venue's wrapped token; the same token twice is a wrap.
std::pair<Address, Address> erc20_pair(const QuoteContext& ctx, const Address& wrapped) {
  // An empty token stands for the native coin. Native in and wrapped out therefore both become the
  // wrapped address and are refused below, as is the same ERC-20 token on both sides.
  const Address a = ctx.token_in.value_or(wrapped), b = ctx.token_out.value_or(wrapped);
  if (a == b) throw std::runtime_error("Wrapping and unwrapping isn't a swap \u2014 use your wallet for that.");
  return {a, b};
}

}  // namespace

// Parsed on the first call and kept, so the returned reference stays valid and later calls cost
// nothing.
const Address& sushi_router() {
  static const Address a = Address::parse(web3::sushi::kRouter);
  return a;
}
const Address& definitive_settlement() {
  static const Address a = Address::parse(web3::definitive::kSettlement);
  return a;
}

// Answers the installed clients, or the shared ones when none are installed. The result holds
// plain pointers and is copied out under the lock, so an installed client must outlive every quote
// that has fetched it.
ServiceClients service_clients() {
  {
    std::lock_guard lock(client_slot().mutex);
    if (client_slot().clients) return *client_slot().clients;
  }
  return ServiceClients{&web3::sushi::shared(), &web3::definitive::shared()};
}

// Replaces the clients for quotes that start afterwards; std::nullopt brings the shared ones back.
// A quote that has already fetched its pointer goes on with the old client.
void use_service_clients(std::optional<ServiceClients> clients) {
  std::lock_guard lock(client_slot().mutex);
  client_slot().clients = clients;
}

// Builds a label such as "v3 · A → B (0.3%)". Whatever is neither V2 nor V3 is labelled v4, so a
// new version needs its own case here.
std::string route_label(const web3::Chain& chain, const uni::Route& route) {
  const char* version = route.version == uni::Version::V2 ? "v2" : route.version == uni::Version::V3 ? "v3" : "v4";
  std::vector<std::string> fees;
  // Fees are divided by 10,000 to give a percentage: 3000 prints as 0.3% and 500 as 0.05%.
  for (auto f : route.fees) fees.push_back(::fmt::format("{}%", static_cast<double>(f) / 10000.0));
  return ::fmt::format("{} \u00b7 {} ({})", version, joined_path(chain, route.path), joined(fees));
}

// Unlike route_label this names no version; each pool's own label tells what kind it is.
std::string aero_route_label(const web3::Chain& chain, const web3::aero::Route& route) {
  std::vector<std::string> kinds;
  for (const auto& k : route.kinds) kinds.push_back(k.label());
  return path_label(chain, route.tokens, kinds);
}

// Tells whether the swap needs an approval first, which the quotes use only to estimate gas. The
// native coin has no allowance and is never short. A failed read counts as short, so the quote
// survives with the higher gas figure.
Task<bool> allowance_short(const QuoteContext& ctx, Address spender) {
  if (!ctx.token_in) co_return false;
  try {
    const uint256_t allowance = co_await uni::erc20_allowance(*ctx.rpc, *ctx.token_in, ctx.wallet, spender);
    // An allowance equal to the input is enough.
    co_return allowance < ctx.amount_in;
  } catch (const std::exception&) {
    co_return true;
  }
}

// Finds the best route, then quotes that same route again with the probe amount to measure the
// impact. Only the first quote is essential: if it throws, venue_job reports the failure, while a
// failed probe leaves the impact unknown. The context is held by reference, so it must outlive the
// task, as in the other venue quotes.
Task<Candidate> quote_uniswap(const QuoteContext& ctx) {
  const auto best = co_await uni::best_route(*ctx.rpc, ctx.deployment, ctx.token_in, ctx.token_out, ctx.amount_in);
  const uint256_t probe_in = probe_amount(ctx.amount_in);
  std::optional<uint256_t> probe_out;
  try {
    // The probe goes through the chosen route alone; picking a new best route for the tiny amount
    // would compare two different paths.
    std::vector<uni::Route> one{best.route};
    const auto quotes = co_await uni::quote_routes(*ctx.rpc, ctx.deployment, std::move(one), probe_in);
    if (!quotes.empty()) probe_out = quotes.back();
  } catch (const std::exception&) {
  }
  // The allowance is checked against Permit2 as the spender, where the other on-chain venues check
  // their router.
  const bool short_allowance = co_await allowance_short(ctx, uni::permit2());
  Candidate c = router_candidate(ctx, Venue::uniswap, best.amount_out, route_label(*ctx.chain, best.route), probe_in,
                                 probe_out, route_gas(80'000, 60'000, best.route.fees.size(), short_allowance));
  c.data = venue_data::Uniswap{std::nullopt, best.route, std::nullopt, c.min_out};
  co_return c;
}

// Works like quote_uniswap, but on an ERC-20 pair: the native coin is replaced by the wrapped
// token, and a pair that is only a wrap is refused before anything is read from the chain.
Task<Candidate> quote_aero(const QuoteContext& ctx) {
  const auto config = web3::aero::aero(ctx.chain->id);
  if (!config) throw std::runtime_error("Aero isn't on this network.");
  const auto [a, b] = erc20_pair(ctx, config->wrapped_native);
  auto ranked = co_await web3::aero::ranked_routes(*ctx.rpc, *config, ctx.chain->id, a, b, ctx.amount_in);
  if (ranked.empty()) throw std::runtime_error("No Aero liquidity for this pair on this network.");
  // Takes the first ranked route with its output. The emptiness check above has to come first,
  // since front() on an empty vector is undefined.
  auto [route, out] = std::move(ranked.front());
  const uint256_t probe_in = probe_amount(ctx.amount_in);
  std::optional<uint256_t> probe_out;
  try {
    // When this throws, probe_out stays empty and the candidate is still returned, only without a
    // price impact.
    probe_out = co_await web3::aero::quote_route(*ctx.rpc, route, probe_in);
  } catch (const std::exception&) {
  }
  const bool short_allowance = co_await allowance_short(ctx, web3::aero::METAROUTER());
  // The label and the pool count are read from the route here, before it is moved into the venue
  // data below; swapping the two steps would describe an emptied route.
  Candidate c = router_candidate(ctx, Venue::aero, out, aero_route_label(*ctx.chain, route), probe_in, probe_out,
                                 route_gas(100'000, 70'000, route.kinds.size(), short_allowance));
  c.data = venue_data::Aero{std::move(route), std::nullopt, c.min_out};
  co_return c;
}

// Same steps as quote_aero. The first member of the contracts found for the chain serves as the
// wrapped native token, and gas is counted per hop.
Task<Candidate> quote_pharaoh(const QuoteContext& ctx) {
  const auto hubs = web3::pharaoh::contracts(ctx.chain->id);
  if (!hubs) throw std::runtime_error("Pharaoh isn't on this network.");
  const auto [a, b] = erc20_pair(ctx, hubs->first);
  auto ranked = co_await web3::pharaoh::ranked_routes(*ctx.rpc, *hubs, a, b, ctx.amount_in);
  if (ranked.empty()) throw std::runtime_error("No Pharaoh liquidity for this pair.");
  auto [route, out] = std::move(ranked.front());
  const uint256_t probe_in = probe_amount(ctx.amount_in);
  std::optional<uint256_t> probe_out;
  try {
    probe_out = co_await web3::pharaoh::quote_route(*ctx.rpc, route, probe_in);
  } catch (const std::exception&) {
  }
  const bool short_allowance = co_await allowance_short(ctx, web3::pharaoh::ROUTER());
  Candidate c = router_candidate(ctx, Venue::pharaoh, out, path_label(*ctx.chain, route.tokens, route.pool_labels()),
                                 probe_in, probe_out, route_gas(90'000, 60'000, route.hops.size(), short_allowance));
  // Moving the route must stay last, after its label and hop count have been used.
  c.data = venue_data::Pharaoh{std::move(route), std::nullopt, c.min_out};
  co_return c;
}

// Same steps as quote_aero, with the spender taken from the chain's config instead of a fixed
// address.
Task<Candidate> quote_pancake(const QuoteContext& ctx) {
  const auto config = web3::pancake::contracts(ctx.chain->id);
  if (!config) throw std::runtime_error("PancakeSwap isn't on this network.");
  const auto [a, b] = erc20_pair(ctx, config->wrapped_native);
  auto ranked = co_await web3::pancake::ranked_routes(*ctx.rpc, *config, a, b, ctx.amount_in);
  if (ranked.empty()) throw std::runtime_error("No PancakeSwap liquidity for this pair on this network.");
  auto [route, out] = std::move(ranked.front());
  const uint256_t probe_in = probe_amount(ctx.amount_in);
  std::optional<uint256_t> probe_out;
  try {
    // The job points at the local route instead of copying it, so the route must stay in place
    // until quote_jobs has finished. It is moved only when the candidate is filled in below.
    std::vector<web3::pancake::Job> jobs{{&route, probe_in}};
    const auto quotes = co_await web3::pancake::quote_jobs(*ctx.rpc, std::move(jobs));
    if (!quotes.empty()) probe_out = quotes.back();
  } catch (const std::exception&) {
  }
  const bool short_allowance = co_await allowance_short(ctx, config->router);
  Candidate c = router_candidate(ctx, Venue::pancakeswap, out, path_label(*ctx.chain, route.tokens, route.fee_labels()),
                                 probe_in, probe_out, route_gas(90'000, 60'000, route.fees.size(), short_allowance));
  c.data = venue_data::PancakeSwap{std::move(route), std::nullopt, c.min_out};
  co_return c;
}

// Takes the route, output, minimum and gas from the service's answer, so there is no probe and no
// wrapped pair: native tokens are passed on as empty optionals. An exception from the service ends
// the quote; a failed allowance read does not.
Task<Candidate> quote_sushi(const QuoteContext& ctx) {
  auto& api = *service_clients().sushi;
  const auto q = co_await api.quote(ctx.chain->id, ctx.token_in, ctx.token_out, ctx.amount_in, ctx.slippage_bps,
                                    ctx.wallet);
  const bool short_allowance = co_await allowance_short(ctx, sushi_router());
  Candidate c;
  c.data = venue_data::SushiSwap{q.data, q.value};
  c.route = q.route;
  c.amount_out = q.amount_out;
  c.min_out = q.min_out;
  // A NaN or infinite impact becomes unknown, so it never reaches the candidate as a number.
  c.price_impact = std::isfinite(q.price_impact) ? std::optional<double>(q.price_impact) : std::nullopt;
  // The service's gas figure is raised by the same 50,000 for an approval that route_gas adds.
  c.gas_units = q.gas + (short_allowance ? 50'000 : 0);
  c.venue = Venue::sushiswap;
  co_return c;
}

// Asks for an order quote in whole units and decimal slippage, then converts the answer back to
// raw units. The minimum output is worked out here from the converted amount, not taken from the
// service.
Task<Candidate> quote_definitive(const QuoteContext& ctx) {
  const std::string quantity = whole_units(ctx.amount_in, ctx.decimals_in);
  // Basis points to a fraction: 50 becomes 0.005, which the note below prints as 0.50%.
  const double slippage = static_cast<double>(ctx.slippage_bps) / 10000.0;
  auto& api = *service_clients().definitive;
  const auto order =
      co_await api.order_quote(ctx.chain->id, ctx.token_in, ctx.token_out, quantity, slippage, ctx.wallet);
  const uint256_t out = from_f64(order.to_amount, ctx.decimals_out);
  // Also catches an amount too small to leave one raw unit after conversion, which would otherwise
  // give a candidate with a zero minimum.
  if (out == 0) throw std::runtime_error("Definitive returned an empty quote");
  // Starts as true so that a failed read below keeps the assumption that an approval is needed.
  bool short_allowance = true;
  try {
    // Native input is checked as the wrapped token, so allowance_short can't be used here: it
    // would answer false for native straight away.
    const Address token = ctx.token_in.value_or(ctx.deployment.wrapped_native);
    const uint256_t allowance = co_await uni::erc20_allowance(*ctx.rpc, token, ctx.wallet, definitive_settlement());
    short_allowance = allowance < ctx.amount_in;
  } catch (const std::exception&) {
  }
  Candidate c;
  c.data = venue_data::Definitive{std::nullopt, std::nullopt, slippage, false};
  c.route = "Definitive smart routing";
  c.note = ::fmt::format(
      "Definitive executes a signed order off-chain and enforces your {:.2f}% slippage itself; the order you sign "
      "fixes the tokens, amount and recipient.",
      slippage * 100);
  c.amount_out = out;
  c.min_out = uni::apply_bps_down(out, ctx.slippage_bps);
  c.price_impact = std::isfinite(order.price_impact) ? std::optional<double>(order.price_impact) : std::nullopt;
  // Only the wallet's own steps are counted: 50,000 for an approval and 45,000 when the input is
  // native. Native input with a short allowance gives 95,000; an approved token gives 0.
  c.gas_units = (short_allowance ? 50'000 : 0) + (ctx.token_in ? 0 : 45'000);
  c.venue = Venue::definitive;
  co_return c;
}

// Without a choice each available venue runs; with one, only that venue does, and it must still be
// available on the chain.
bool job_runs(Venue venue, std::uint64_t chain_id, std::optional<Venue> chosen) {
  if (chosen && *chosen != venue) return false;
  return venue_available(venue, chain_id);
}

// Turns an exception into the text and optional code of a failure. The code is taken only from a
// PageError whose details hold a string under "code"; otherwise it stays empty.
VenueFailure venue_failure(const std::exception& e) {
  VenueFailure out{e.what(), std::nullopt};
  // An empty text would read as a venue that was not asked.
  if (out.text.empty()) out.text = "quote failed";
  if (const auto* page = dynamic_cast<const platform::PageError*>(&e)) {
    if (const auto code = page->details().find("code"); code != page->details().end() && code->is_string())
      out.code = code->get<std::string>();
  }
  return out;
}

// Runs one venue and always answers with a value for standard exceptions, so one venue's failure
// can't end the others. A venue that is not asked gives a failure with empty text, which
// venue_failure never produces.
Task<Answer> venue_job(Venue venue, std::optional<Venue> chosen, const QuoteContext& ctx) {
  if (!job_runs(venue, ctx.chain->id, chosen)) co_return Answer{VenueFailure{}};
  try {
    Candidate c;
    switch (venue) {
      case Venue::uniswap: c = co_await quote_uniswap(ctx); break;
      case Venue::aero: c = co_await quote_aero(ctx); break;
      case Venue::pharaoh: c = co_await quote_pharaoh(ctx); break;
      case Venue::pancakeswap: c = co_await quote_pancake(ctx); break;
      case Venue::sushiswap: c = co_await quote_sushi(ctx); break;
      case Venue::definitive: c = co_await quote_definitive(ctx); break;
    }
    co_return Answer{std::move(c)};
  } catch (const std::exception& e) {
    co_return Answer{venue_failure(e)};
  }
}

}  // namespace zavro::commands::swap
