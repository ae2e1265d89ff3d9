#pragma once
// Quoting a swap: what each venue job is given (QuoteContext) and answers
// (Candidate, with the VenueData the wallet steps need later), the quote
// kept between quoting and the wallet steps (StoredQuote in the quote
// store), and "swap_quote", which asks every venue at once, prices gas,
// ranks, guards and stores the winner.
//
//   auto view = co_await swap_quote(app, 8453, usdc, std::nullopt, "25", 50, {}, {}, {}, {});

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "commands/swap.hpp"
#include "commands/swap_definitive.hpp"
#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"
#include "web3/aero.hpp"
#include "web3/pancake.hpp"
#include "web3/pharaoh.hpp"
#include "web3/sushi.hpp"
#include "web3/uniswap_tx.hpp"

namespace zavro::web3::rpc {
class Rpc;
}

namespace zavro::commands::swap {

using platform::runtime::Task;

// Integrator fee: recipient and basis points.
using Fee = std::pair<Address, std::uint16_t>;

namespace venue_data {
struct Uniswap {
  std::optional<web3::uniswap::PermitSingle> permit;
  web3::uniswap::Route route;
  std::optional<Fee> fee;
  uint256_t min_out;
};
struct Aero {
  web3::aero::Route route;
  std::optional<Fee> fee;
  uint256_t min_out;
};
struct Pharaoh {
  web3::pharaoh::Route route;
  std::optional<Fee> fee;
  uint256_t min_out;
};
struct PancakeSwap {
  web3::pancake::Route route;
  std::optional<Fee> fee;
  uint256_t min_out;
};
struct SushiSwap {
  std::string calldata;  // raw bytes, checked when quoted
  uint256_t value;
};
using Definitive = DefinitiveData;
}  // namespace venue_data

using VenueData = std::variant<venue_data::Uniswap, venue_data::Aero, venue_data::Pharaoh, venue_data::PancakeSwap,
                               venue_data::SushiSwap, venue_data::Definitive>;

// What every venue job of one quote shares, read-only.
struct QuoteContext {
  uint256_t amount_in;
  const web3::Chain* chain = nullptr;
  web3::rpc::Rpc* rpc = nullptr;
  web3::uniswap::Deployment deployment;
  Address wallet;
  std::uint32_t slippage_bps = 0;
  std::uint8_t decimals_in = 18;
  std::uint8_t decimals_out = 18;
  std::optional<Address> token_in;  // absent: the native coin
  std::optional<Address> token_out;
};

struct Candidate {
  VenueData data;
  std::string route;
  std::optional<std::string> note;
  std::optional<Fee> fee;
  uint256_t amount_out;
  uint256_t min_out;
  // Absent when it could not be estimated (a probe that failed): never
  // taken for zero.
  std::optional<double> price_impact;
  std::uint64_t gas_units = 0;
  uint256_t fee_amount;
  Venue venue = Venue::uniswap;
};

// Why a venue gave no candidate: its text (empty for a venue that was not
// asked) and the page's code for it, when the failure carried one.
struct VenueFailure {
  std::string text;
  std::optional<std::string> code;
};
// The failure of whatever the venue's job threw.
VenueFailure venue_failure(const std::exception& e);

using Answer = std::variant<Candidate, VenueFailure>;

// The HTTP services the venue jobs and steps use: the production clients,
// or loopback fakes a test installs.
struct ServiceClients {
  web3::sushi::Client* sushi = nullptr;
  web3::definitive::Client* definitive = nullptr;
};
ServiceClients service_clients();
// Nothing puts the production clients back. The clients must outlive their use.
void use_service_clients(std::optional<ServiceClients> clients);

// --- venue jobs

Task<Candidate> quote_uniswap(const QuoteContext& ctx);
Task<Candidate> quote_aero(const QuoteContext& ctx);
Task<Candidate> quote_pharaoh(const QuoteContext& ctx);
Task<Candidate> quote_pancake(const QuoteContext& ctx);
Task<Candidate> quote_sushi(const QuoteContext& ctx);
Task<Candidate> quote_definitive(const QuoteContext& ctx);
// The contracts a sale of a token approves for the SushiSwap and Definitive
// venues; the quotes check them and the steps ask for them.
const Address& sushi_router();
const Address& definitive_settlement();
// True when an ERC-20 approval of `spender` is needed first (a failed read counts as needed).
Task<bool> allowance_short(const QuoteContext& ctx, Address spender);
// Whether the job of `venue` runs for this chain and choice (none: every venue).
bool job_runs(Venue venue, std::uint64_t chain_id, std::optional<Venue> chosen);
// The job of `venue` behind its gate: a candidate, its failure text, or ""
// when it is not to run.
Task<Answer> venue_job(Venue venue, std::optional<Venue> chosen, const QuoteContext& ctx);

std::string route_label(const web3::Chain& chain, const web3::uniswap::Route& route);
std::string aero_route_label(const web3::Chain& chain, const web3::aero::Route& route);

// --- the stored quote

struct StoredQuote {
  std::uint64_t created_at = 0;
  std::uint64_t chain_id = 0;
  Address owner;
  Venue venue = Venue::uniswap;
  std::optional<Address> token_in;
  std::optional<Address> token_out;
  std::string symbol_in;
  std::string symbol_out;
  std::uint8_t decimals_in = 18;
  std::uint8_t decimals_out = 18;
  uint256_t amount_in;
  std::string amount_in_text;
  uint256_t min_out;
  std::optional<uint256_t> limit_min;
  std::optional<std::int64_t> expires_at;
  VenueData data;
};

inline constexpr std::uint64_t kQuoteLifetimeS = 600;

namespace quotes {
// Removes the entries `kQuoteLifetimeS` old or older at `now`, then stores `quote` under `id`.
void insert(const std::string& id, StoredQuote quote, std::uint64_t now);
// Removes the old entries only.
void prune(std::uint64_t now);
std::optional<StoredQuote> lookup(const std::string& id);
// Applies `change` to the stored data under the lock; false when the id is gone.
bool update(const std::string& id, const std::function<void(VenueData&)>& change);
void remove(const std::string& id);
std::size_t size();
// Empties the store, for tests.
void clear();
}  // namespace quotes

// --- quoting

// The raw amount to sell: the amount as given, or with a native coin kept
// back ("max" allowed) at most the balance less that reserve; never zero.
Task<uint256_t> spend_amount(std::string amount, std::optional<std::string> keep_native, std::optional<Address> token,
                             std::uint8_t decimals, Address wallet, web3::rpc::Rpc& rpc);
// US dollars per unit of gas on the context's chain, or nothing.
Task<std::optional<double>> gas_unit_usd(const QuoteContext& ctx);
// The candidate made to guarantee `floor` raw units out, or its failure text (thrown).
Task<Candidate> apply_limit(Candidate candidate, const QuoteContext& ctx, uint256_t floor);

Task<QuoteView> swap_quote(platform::AppHandle app, std::uint64_t chain_id, std::optional<std::string> token_in,
                           std::optional<std::string> token_out, std::string amount, std::uint32_t slippage_bps,
                           std::optional<std::string> venue, std::optional<std::string> keep_native,
                           std::optional<double> limit_price, std::optional<std::int64_t> expires_at);

}  // namespace zavro::commands::swap
