/*
 * Works out the single next thing the wallet has to do for a stored quote, to be called again
 * after each one. swap_next_step checks the pause, the quote's age, the owner and the approval
 * window, then puts a copy of the quote in a StepCtx and awaits the step function of its venue.
 * That function returns early with whatever approval, permit or wrap is still lacking, and builds
 * the swap or order only once none is. Progress lives on chain, or in the quote store through
 * quotes::update, since ctx.quote is only a copy.
 */
#include "commands/swap_steps.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/pause.hpp"
#include "platform/crypto.hpp"
#include "watcher/settings.hpp"
#include "web3/contracts.hpp"
#include "web3/definitive.hpp"
#include "web3/rpc.hpp"

namespace zavro::commands::swap {

namespace {

namespace uni = web3::uniswap;
using web3::rpc::CallRequest;

constexpr std::uint64_t kSwapDeadlineS = 600;
constexpr std::uint64_t kPermitLifetimeS = 1800;

// Runs at the start of swap_next_step, again before a result other than an Order goes back, and as
// before_submit for Definitive.
void refuse_when_paused() {
  if (pause::PAUSED.load()) throw std::runtime_error("Trading is paused. Resume it to swap.");
}

// `t`, and never after the end of the quote's approval window.
std::uint64_t within_window(const StoredQuote& q, std::uint64_t t) {
  if (!q.expires_at) return t;
  // A negative window end becomes 0 first; cast straight to unsigned it would turn into a huge
  // time and limit nothing. With t 1600 and a window ending at 1300 the result is 1300.
  return std::min<std::uint64_t>(t, static_cast<std::uint64_t>(std::max<std::int64_t>(*q.expires_at, 0)));
}

// The latest moment the swap may still land: ten minutes from now.
std::uint64_t swap_deadline(const StoredQuote& q, std::uint64_t now) { return within_window(q, now + kSwapDeadlineS); }

// A permit lives no longer than the quote it was made for.
std::uint64_t permit_end(const StoredQuote& q, std::uint64_t now) {
  // For a quote made at 1000 and a step taken at 1100 this is min(2900, 1600) = 1600, before the
  // window is applied.
  return within_window(q, std::min(now + kPermitLifetimeS, q.created_at + kQuoteLifetimeS));
}

// What every router's build request takes alike from the stored quote and route.
template <class Params, class Data>
void fill_route_params(Params& p, const Data& data, const StoredQuote& q) {
  if (data.fee) p.fee_portion = uni::FeePortion{data.fee->first, data.fee->second};
  p.route = data.route;
  p.amount_in = q.amount_in;
  p.min_out = data.min_out;
  // Counted from this call, not from the quote: made at 1000 and swapped at 1500, it gets 2100 at
  // the latest.
  p.deadline = swap_deadline(q, now_s());
  p.token_in = q.token_in;
  p.token_out = q.token_out;
}

// Absent or empty text, and hex of any length but 65 bytes, give nothing, which uniswap_step
// treats as unsigned. An odd digit count or a non-hex character throws instead.
std::optional<std::string> usable_signature(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.starts_with("0x") || t.starts_with("0X")) t.remove_prefix(2);
  const bool hex = t.size() % 2 == 0 && std::all_of(t.begin(), t.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                   });
  if (!hex) throw std::runtime_error("Invalid signature");
  std::string bytes = platform::crypto::hex_decode(t);
  if (bytes.size() != 65) return std::nullopt;
  return bytes;
}

bool is_native(const std::optional<Address>& a) { return !a.has_value(); }

}  // namespace

std::string spender_label(const Address& spender) {
  if (spender == uni::permit2()) return "Permit2 (Uniswap)";
  if (spender == sushi_router()) return "SushiSwap router";
  if (spender == definitive_settlement()) return "Definitive settlement";
  return "router";
}

// Also called with zero gas and the result dropped, to have the target checked against the chain's
// allow-list before the node is asked to simulate it.
WalletTx wallet_tx(std::uint64_t chain_id, const CallRequest& tx, std::uint64_t gas_units) {
  if (!web3::contracts::is_allowed_target(chain_id, tx.to))
    throw std::runtime_error(::fmt::format("Refusing to send to unrecognised contract {}", tx.to.checksum()));
  return WalletTx{chain_id, tx.from, tx.to, tx.data, tx.value, uni::with_gas_margin(gas_units)};
}

Task<std::optional<SwapStep>> approval_step(const StepCtx& ctx, Address token, Address spender) {
  const auto& q = ctx.quote;
  const uint256_t allowance = co_await uni::erc20_allowance(*ctx.rpc, token, q.owner, spender);
  if (allowance >= q.amount_in) co_return std::nullopt;
  // The token differs from token_in when definitive_step sells a native coin through its wrapped
  // form; the label then reads, say, "wrapped ETH".
  const std::string symbol =
      q.token_in && *q.token_in == token ? q.symbol_in : ::fmt::format("wrapped {}", q.symbol_in);
  // Without the allowance a simulated swap would revert, and a dry run does not get it granted, so
  // it ends here without a transaction.
  if (ctx.dry_run) {
    SwapStep s{step::DryRun{std::nullopt, ::fmt::format("{} needs a one-time approval for {} before this swap can be "
                                                        "simulated.",
                                                        symbol, spender_label(spender))}};
    co_return s;
  }
  const uint256_t amount = ctx.unlimited ? web3::max_uint(256) : q.amount_in;
  CallRequest tx{q.owner, token, uni::erc20_approve_calldata(spender, amount), 0};
  // The target is checked before anything is simulated against it.
  wallet_tx(q.chain_id, tx, 0);
  const std::uint64_t gas = co_await uni::simulate(*ctx.rpc, tx);
  SwapStep s{step::Approve{wallet_tx(q.chain_id, tx, gas), symbol, ctx.unlimited, spender_label(spender)}};
  co_return s;
}

// Reached once any approvals are in place, since the simulation runs against the chain as it
// stands. A dry run simulates too and differs only in the step returned.
Task<SwapStep> swap_tx_step(const StepCtx& ctx, CallRequest tx) {
  wallet_tx(ctx.quote.chain_id, tx, 0);
  const std::uint64_t gas = co_await uni::simulate(*ctx.rpc, tx);
  WalletTx wtx = wallet_tx(ctx.quote.chain_id, tx, gas);
  if (ctx.dry_run) {
    std::string note =
        ::fmt::format("Dry run: the {} swap simulated successfully but was not sent.", venue_name(ctx.quote.venue));
    SwapStep s{step::DryRun{std::move(wtx), std::move(note)}};
    co_return s;
  }
  SwapStep s{step::Swap{std::move(wtx)}};
  co_return s;
}

// A token sale needs two grants: the token's own allowance to Permit2, then Permit2's allowance to
// the universal router. The second is either already on chain or travels as a signed permit inside
// the swap's calldata. A native sale needs neither.
Task<SwapStep> uniswap_step(const StepCtx& ctx) {
  const auto& q = ctx.quote;
  const auto dep = uni::deployment(q.chain_id);
  if (!dep) throw std::runtime_error("Uniswap isn't available on this network.");
  const auto& data = std::get<venue_data::Uniswap>(q.data);
  std::optional<std::pair<uni::PermitSingle, std::string>> permit;
  if (q.token_in) {
    auto approval = co_await approval_step(ctx, *q.token_in, uni::permit2());
    if (approval) co_return std::move(*approval);
    const uni::Permit2Allowance current =
        co_await uni::approvals(*ctx.rpc, q.owner, *q.token_in, dep->universal_router);
    const std::uint64_t now = now_s();
    // The spare minute leaves time for the swap to land: at 1000 an expiration of 1060 is too
    // soon, 1061 will do.
    if (!(current.amount >= q.amount_in && current.expiration > now + 60)) {
      const auto signature = usable_signature(ctx.permit_signature);
      // Only the signature comes from the caller; the permit is the stored one, so what was
      // offered for signing must be what was stored.
      if (signature && data.permit) {
        permit.emplace(*data.permit, *signature);
      } else {
        if (ctx.dry_run) {
          SwapStep s{step::DryRun{std::nullopt, "A Permit2 signature would be requested next; skipped in dry-run."}};
          co_return s;
        }
        // A permit already offered and still good is offered again, so a
        // signature the wallet is making for it stays valid; a call racing
        // this one keeps the permit stored first.
        const auto still_good = [&](const uni::PermitSingle& p) {
          // Permit2 raises the nonce with each permit it takes, so a stored permit with an older
          // nonce would be refused.
          return p.details.token == *q.token_in && p.details.amount == q.amount_in &&
                 p.details.nonce == current.nonce && p.spender == dep->universal_router &&
                 p.details.expiration > now + 60 && p.sig_deadline > now + 60;
        };
        const std::uint64_t end = permit_end(q, now);
        uni::PermitSingle fresh = uni::permit_single(dep->universal_router, *q.token_in, q.amount_in, current.nonce,
                                                     end, end);
        uni::PermitSingle offered = fresh;
        // Checking and replacing happen in one update under the store's lock, so racing calls
        // settle on one permit. With the quote gone, the fresh permit is offered.
        quotes::update(ctx.quote_id, [&](VenueData& d) {
          auto* u = std::get_if<venue_data::Uniswap>(&d);
          if (!u) return;
          if (u->permit && still_good(*u->permit))
            offered = *u->permit;
          else
            u->permit = fresh;
        });
        SwapStep s{step::Permit{uni::permit_typed_data(q.chain_id, offered)}};
        co_return s;
      }
    }
  }
  uni::BuildExecuteParams p;
  fill_route_params(p, data, q);
  p.deployment = *dep;
  // Takes the stricter floor in place of the one set by fill_route_params: 990 and 1000 give 1000.
  p.min_out = std::max(data.min_out, q.min_out);
  p.permit = permit;
  const auto e = uni::build_execute(p);
  CallRequest tx{q.owner, dep->universal_router, e.calldata, e.value};
  co_return co_await swap_tx_step(ctx, std::move(tx));
}

// Needs only a plain token allowance, with the metarouter as both spender and target; the quote's
// owner is named as recipient.
Task<SwapStep> aero_step(const StepCtx& ctx) {
  const auto& q = ctx.quote;
  const auto c = web3::aero::aero(q.chain_id);
  if (!c) throw std::runtime_error("Aero isn't available on this network.");
  const auto& data = std::get<venue_data::Aero>(q.data);
  if (q.token_in) {
    auto s = co_await approval_step(ctx, *q.token_in, web3::aero::METAROUTER());
    if (s) co_return std::move(*s);
  }
  web3::aero::BuildExecuteParams p;
  fill_route_params(p, data, q);
  p.contracts = *c;
  p.recipient = q.owner;
  const auto e = web3::aero::build_execute(p);
  CallRequest tx{q.owner, web3::aero::METAROUTER(), e.calldata, e.value};
  co_return co_await swap_tx_step(ctx, std::move(tx));
}

Task<SwapStep> pharaoh_step(const StepCtx& ctx) {
  const auto& q = ctx.quote;
  const auto hubs = web3::pharaoh::contracts(q.chain_id);
  if (!hubs) throw std::runtime_error("Pharaoh isn't available on this network.");
  const auto& data = std::get<venue_data::Pharaoh>(q.data);
  if (q.token_in) {
    auto s = co_await approval_step(ctx, *q.token_in, web3::pharaoh::ROUTER());
    if (s) co_return std::move(*s);
  }
  web3::pharaoh::BuildExecuteParams p;
  fill_route_params(p, data, q);
  p.wrapped_native = hubs->first;
  const auto e = web3::pharaoh::build_execute(p);
  CallRequest tx{q.owner, web3::pharaoh::ROUTER(), e.calldata, e.value};
  co_return co_await swap_tx_step(ctx, std::move(tx));
}

Task<SwapStep> pancake_step(const StepCtx& ctx) {
  const auto& q = ctx.quote;
  const auto c = web3::pancake::contracts(q.chain_id);
  if (!c) throw std::runtime_error("PancakeSwap isn't available on this network.");
  const auto& data = std::get<venue_data::PancakeSwap>(q.data);
  if (q.token_in) {
    auto s = co_await approval_step(ctx, *q.token_in, c->router);
    if (s) co_return std::move(*s);
  }
  web3::pancake::BuildMulticallParams p;
  fill_route_params(p, data, q);
  p.contracts = *c;
  p.wallet = q.owner;
  const auto e = web3::pancake::build_multicall(p);
  CallRequest tx{q.owner, c->router, e.calldata, e.value};
  co_return co_await swap_tx_step(ctx, std::move(tx));
}

// The calldata and value were fixed when the quote was made, so no floor or deadline is worked out
// here, unlike at the other router venues.
Task<SwapStep> sushi_step(const StepCtx& ctx) {
  const auto& q = ctx.quote;
  const auto& data = std::get<venue_data::SushiSwap>(q.data);
  if (q.token_in) {
    auto s = co_await approval_step(ctx, *q.token_in, sushi_router());
    if (s) co_return std::move(*s);
  }
  CallRequest tx{q.owner, sushi_router(), data.calldata, data.value};
  co_return co_await swap_tx_step(ctx, std::move(tx));
}

// Goes through wrap, approval and signed order over several calls. Each stage is passed once its
// trace is found: the wrapped flag, the allowance, the stored order id.
Task<SwapStep> definitive_step(const StepCtx& ctx) {
  const auto& q = ctx.quote;
  const auto& data = std::get<venue_data::Definitive>(q.data);
  if (data.order_id) co_return SwapStep{step::Order{*data.order_id}};
  const auto dep = uni::deployment(q.chain_id);
  if (!dep) throw std::runtime_error("Swaps aren't available on this network.");
  // The settlement contract is granted an ERC-20 allowance, which a native coin cannot have, so
  // the wrapped form is sold.
  Address sell = q.token_in.value_or(dep->wrapped_native);
  if (is_native(q.token_in)) {
    const uint256_t wrapped = co_await uni::balance_of(*ctx.rpc, q.owner, dep->wrapped_native);
    // The flag is set by swap_track when the wallet reports the wrap, so it means sent, not mined.
    // A wrapped balance held beforehand does not skip the wrap.
    if (!data.wrapped) {
      if (ctx.dry_run) {
        std::string note = ::fmt::format(
            "Definitive: {} {} would be wrapped, approved and then sold with a signed order. Skipped in dry-run.",
            q.amount_in_text, q.symbol_in);
        SwapStep s{step::DryRun{std::nullopt, std::move(note)}};
        co_return s;
      }
      CallRequest tx{q.owner, dep->wrapped_native, uni::wrap_calldata(), q.amount_in};
      wallet_tx(q.chain_id, tx, 0);
      const std::uint64_t gas = co_await uni::simulate(*ctx.rpc, tx);
      SwapStep s{step::Wrap{wallet_tx(q.chain_id, tx, gas), q.symbol_in}};
      co_return s;
    }
    // Goes by the balance because the wrap may still be pending: selling 5 with 3 wrapped stops
    // here, and a later call can go on.
    if (wrapped < q.amount_in) throw std::runtime_error("Waiting for the wrap to confirm. Try again in a moment.");
  }
  {
    auto s = co_await approval_step(ctx, sell, definitive_settlement());
    if (s) co_return std::move(*s);
  }

  DefinitiveOrderCall call;
  call.chain_id = q.chain_id;
  call.owner = q.owner;
  call.sell_token = sell;
  call.token_out = q.token_out;
  call.amount_in = q.amount_in;
  call.decimals_in = q.decimals_in;
  call.decimals_out = q.decimals_out;
  call.min_out = q.min_out;
  call.limit_min = q.limit_min;
  call.symbol_out = q.symbol_out;
  call.dry_run = ctx.dry_run;
  call.permit_signature = ctx.permit_signature;
  call.order_signature = ctx.order_signature;
  call.now_s = now_s();
  call.before_submit = refuse_when_paused;
  const std::string id = ctx.quote_id;
  // Captures the id by value, since the callback is moved into another coroutine. It returns the
  // stored data while the quote exists, so a racing call adopts the first order, and otherwise the
  // caller's own.
  KeepDefinitive keep = [id](const DefinitiveData& mine) {
    DefinitiveData kept = mine;
    quotes::update(id, [&](VenueData& d) {
      auto* stored = std::get_if<venue_data::Definitive>(&d);
      if (!stored) return;
      // The first order quote and order id stored stay: a signature may already
      // have been made for them.
      if (!stored->order) stored->order = mine.order;
      if (!stored->order_id) stored->order_id = mine.order_id;
      kept = *stored;
    });
    return kept;
  };
  auto& api = *service_clients().definitive;
  co_return co_await definitive_order_step(api, std::move(call), data, std::move(keep));
}

Task<SwapStep> swap_next_step(platform::AppHandle app, std::string quote_id, bool unlimited_approval,
                              std::optional<std::string> permit_signature,
                              std::optional<std::string> order_signature) {
  refuse_when_paused();
  auto quote = quotes::lookup(quote_id);
  const std::uint64_t now = now_s();
  // Signed subtraction keeps a created_at ahead of now from wrapping into a huge age; such a quote
  // counts as fresh. An age of 599 passes, 600 is expired.
  if (!quote || static_cast<std::int64_t>(now) - static_cast<std::int64_t>(quote->created_at) >=
                    static_cast<std::int64_t>(kQuoteLifetimeS))
    throw std::runtime_error("This quote expired. Get a new quote.");
  const Address account = connected_account(quote->chain_id);
  if (account != quote->owner) throw std::runtime_error("The connected wallet changed. Get a new quote.");
  if (quote->expires_at && static_cast<std::int64_t>(now) >= *quote->expires_at)
    throw std::runtime_error("This limit order's approval window has closed. Nothing more was sent.");
  const auto settings = watcher::settings::load(app);
  const web3::Chain& c = chain(quote->chain_id);
  auto rpc = web3::rpc::Rpc::for_chain(c, settings.web3_rpc_overrides);

  // The app and rpc pointers refer to this coroutine's own frame; they stay valid because the step
  // function is awaited before it ends.
  StepCtx ctx;
  ctx.quote_id = quote_id;
  ctx.app = &app;
  ctx.quote = std::move(*quote);
  ctx.rpc = &rpc;
  ctx.dry_run = settings.dry_run;
  ctx.unlimited = unlimited_approval;
  ctx.permit_signature = permit_signature;
  ctx.order_signature = order_signature;

  SwapStep result;
  // The numbers follow the order of the alternatives in VenueData. Reordering those without
  // changing this switch would pick the wrong step, where std::get throws.
  switch (ctx.quote.data.index()) {
    case 0: result = co_await uniswap_step(ctx); break;
    case 1: result = co_await aero_step(ctx); break;
    case 2: result = co_await pharaoh_step(ctx); break;
    case 3: result = co_await pancake_step(ctx); break;
    case 4: result = co_await sushi_step(ctx); break;
    default: result = co_await definitive_step(ctx); break;
  }
  // A pause set while this call read the chain stops it before the wallet
  // is asked for anything.
  if (!std::holds_alternative<step::Order>(result.step)) refuse_when_paused();
  co_return result;
}

}  // namespace zavro::commands::swap
