#include "watcher/limit_swap.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "commands/swap.hpp"
#include "web3/session.hpp"

namespace zavro::watcher::limit_swap {

namespace {

struct Hook {
  std::mutex mutex;
  Requester requester;
};

Hook& hook() {
  static Hook h;
  return h;
}

}  // namespace

std::int64_t request_limit_swap(const platform::AppHandle& app, const types::Rule& rule, const types::Action& action,
                                double trigger_price, std::int64_t now_ms) {
  if (!action.wallet_swap) throw std::runtime_error("The rule has no swap details.");
  if (!action.price) throw std::runtime_error("The rule has no limit price.");
  if (!web3::session::status().session)
    throw std::runtime_error("Connect your wallet (Settings \u2192 DEX Trading) to approve it.");
  const auto& swap = *action.wallet_swap;
  const std::int64_t minutes = swap.approval_minutes == 0 ? 1 : std::min<std::int64_t>(swap.approval_minutes, 1440);
  commands::swap::WalletSwapRequest request;
  request.rule_id = rule.id;
  request.rule_name = rule.name;
  request.side = action.side.value_or("buy");
  request.chain_id = swap.chain_id;
  request.token_in = swap.token_in;
  request.token_out = swap.token_out;
  request.amount = swap.amount;
  request.slippage_bps = swap.slippage_bps;
  request.venue = swap.venue;
  request.limit_price = *action.price;
  request.trigger_price = trigger_price;
  request.expires_at = now_ms / 1000 + minutes * 60;
  app.emit(kEvent, nlohmann::ordered_json(request));
  return request.expires_at;
}

void use_requester(Requester requester) {
  std::lock_guard lock(hook().mutex);
  hook().requester = std::move(requester);
}

std::int64_t request(const platform::AppHandle& app, const types::Rule& rule, const types::Action& action,
                     double trigger_price, std::int64_t now_ms) {
  Requester requester;
  {
    std::lock_guard lock(hook().mutex);
    requester = hook().requester;
  }
  if (requester) return requester(app, rule, action, trigger_price, now_ms);
  return request_limit_swap(app, rule, action, trigger_price, now_ms);
}

}  // namespace zavro::watcher::limit_swap
