/*
 * Takes what the wallet reports about a quote back into the quote store, and asks the interface to
 * open new swaps. swap_track marks a wrap so that definitive_step can go on, drops the quote once
 * its swap is sent, and hands the hash to transaction tracking. The limit and chat requests check
 * the wallet session and emit an event; neither sends a transaction.
 */
#include "commands/swap_tracking.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "commands/swap_table.hpp"
#include "web3/definitive.hpp"
#include "web3/session.hpp"

namespace zavro::commands::swap {

namespace {

bool valid_hash(std::string_view h) {
  if (h.size() != 66 || !h.starts_with("0x")) return false;
  return std::all_of(h.begin() + 2, h.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

// The hash, the quote and the kind are all checked before the store changes, so a rejected report
// leaves the quote as it was.
web3::tx::TrackedTx swap_track(const platform::AppHandle& app, const std::string& quote_id, const std::string& kind,
                               const std::string& tx_hash) {
  if (!valid_hash(tx_hash)) throw std::runtime_error("Invalid transaction hash");
  const auto q = quotes::lookup(quote_id);
  if (!q) throw std::runtime_error("Unknown quote");
  const web3::Chain& c = chain(q->chain_id);
  std::string summary;
  if (kind == "approve") {
    summary = ::fmt::format("Approve {} for {} on {}", q->symbol_in, venue_name(q->venue), c.name);
  } else if (kind == "wrap") {
    // Tells definitive_step not to offer the wrap again. It records only that the wrap was sent;
    // whether it has arrived is judged there by balance.
    quotes::update(quote_id, [](VenueData& d) {
      if (auto* def = std::get_if<venue_data::Definitive>(&d)) def->wrapped = true;
    });
    summary = ::fmt::format("Wrap {} {} on {}", q->amount_in_text, q->symbol_in, c.name);
  } else if (kind == "swap") {
    // One quote gives one swap: with it gone, swap_next_step refuses the id. The summary can still
    // be built because q is a copy.
    quotes::remove(quote_id);
    summary = ::fmt::format("Swap {} {} \u2192 \u2265{} {} via {} on {}", q->amount_in_text, q->symbol_in,
                            fmt(q->min_out, q->decimals_out), q->symbol_out, venue_name(q->venue), c.name);
  } else {
    throw std::runtime_error("Unknown transaction kind");
  }
  return web3::tx::track(app, tx_hash, q->chain_id, kind, std::move(summary));
}

// A removed quote, another venue and an order not yet submitted all end in the same error. The id
// is copied out, so nothing of the store is held while waiting.
Task<web3::definitive::OrderStatus> swap_order_status(std::string quote_id) {
  std::optional<std::string> order_id;
  if (const auto q = quotes::lookup(quote_id))
    if (const auto* d = std::get_if<venue_data::Definitive>(&q->data)) order_id = d->order_id;
  if (!order_id) throw std::runtime_error("No submitted order for this quote");
  auto& api = *service_clients().definitive;
  co_return co_await api.order_status(*order_id);
}

WalletSwapRequest request_limit_swap(const platform::AppHandle& app, const watcher::types::Rule& rule,
                                     const watcher::types::Action& action, double trigger_price, std::int64_t now_ms) {
  if (!action.wallet_swap) throw std::runtime_error("The rule has no swap details.");
  if (!action.price) throw std::runtime_error("The rule has no limit price.");
  if (!web3::session::status().session)
    throw std::runtime_error("Connect your wallet (Settings \u2192 DEX Trading) to approve it.");
  const auto& s = *action.wallet_swap;
  // Zero minutes gives 60 seconds, 5 gives 300, and anything above 1440 is held to a day, 86400
  // seconds.
  const std::int64_t window = s.approval_minutes == 0 ? 60 : std::min<std::int64_t>(s.approval_minutes, 1440) * 60;
  WalletSwapRequest r;
  r.rule_id = rule.id;
  r.rule_name = rule.name;
  r.side = action.side.value_or("buy");
  r.chain_id = s.chain_id;
  r.token_in = s.token_in;
  r.token_out = s.token_out;
  r.amount = s.amount;
  r.slippage_bps = s.slippage_bps;
  r.venue = s.venue;
  r.limit_price = *action.price;
  r.trigger_price = trigger_price;
  r.expires_at = now_ms / 1000 + window;
  app.emit(kSwapRequestEvent, nlohmann::ordered_json(r));
  return r;
}

std::int64_t limit_swap_request(const platform::AppHandle& app, const watcher::types::Rule& rule,
                                const watcher::types::Action& action, double trigger_price, std::int64_t now_ms) {
  return request_limit_swap(app, rule, action, trigger_price, now_ms).expires_at;
}

Task<nlohmann::ordered_json> chat_swap_request(platform::AppHandle app, WalletSwapOpen open) {
  const auto status = web3::session::status();
  if (!status.session)
    throw std::runtime_error("No wallet is connected. Connect one in Settings \u2192 DEX Trading first.");
  const web3::Chain& c = chain(open.chain_id);
  const auto& approved = status.session->chains;
  if (std::find(approved.begin(), approved.end(), open.chain_id) == approved.end())
    throw std::runtime_error(
        ::fmt::format("The connected wallet hasn't approved {}. Reconnect it with {} enabled.", c.name, c.name));
  nlohmann::ordered_json result;
  // A failed quote becomes part of the answer, whereas a missing wallet or chain approval above
  // throws. The event below goes out either way, so the interface is asked to open the swap even
  // without a quote.
  try {
    const QuoteView view = co_await swap_quote(app, open.chain_id, open.token_in, open.token_out, open.amount,
                                               open.slippage_bps, open.venue, std::nullopt, std::nullopt, std::nullopt);
    result = view;
  } catch (const std::exception& e) {
    result = nlohmann::ordered_json::object();
    result["quote_error"] = e.what();
  }
  app.emit(kSwapOpenEvent, nlohmann::ordered_json(open));
  co_return result;
}

}  // namespace zavro::commands::swap
