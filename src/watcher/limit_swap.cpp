#include "watcher/limit_swap.hpp"

#include <algorithm>
#include <mutex>
#include <stdexcept>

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

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const WalletSwapRequest& r) {
  j = nlohmann::ordered_json::object();
  j["rule_id"] = r.rule_id;
  j["rule_name"] = r.rule_name;
  j["side"] = r.side;
  j["chain_id"] = r.chain_id;
  j["token_in"] = optional_text(r.token_in);
  j["token_out"] = optional_text(r.token_out);
  j["amount"] = r.amount;
  j["venue"] = optional_text(r.venue);
  j["limit_price"] = r.limit_price;
  j["trigger_price"] = r.trigger_price;
  j["expires_at"] = r.expires_at;
}

WalletSwapRequest request_limit_swap(const platform::AppHandle& app, const types::Rule& rule,
                                     const types::Action& action, double trigger_price, std::int64_t now_ms) {
  if (!action.wallet_swap) throw std::runtime_error("The rule has no swap details.");
  if (!action.price) throw std::runtime_error("The rule has no limit price.");
  if (!web3::session::status().session)
    throw std::runtime_error("Connect your wallet (Settings \u2192 DEX Trading) to approve it.");
  const auto& swap = *action.wallet_swap;
  const std::int64_t minutes = swap.approval_minutes == 0 ? 1 : std::min<std::int64_t>(swap.approval_minutes, 1440);
  WalletSwapRequest request{rule.id,       rule.name,       action.side.value_or("buy"), swap.chain_id,
                            swap.token_in, swap.token_out,  swap.amount,                 swap.venue,
                            *action.price, trigger_price,   now_ms / 1000 + minutes * 60};
  app.emit(kEvent, nlohmann::ordered_json(request));
  return request;
}

void use_requester(Requester requester) {
  std::lock_guard lock(hook().mutex);
  hook().requester = std::move(requester);
}

WalletSwapRequest request(const platform::AppHandle& app, const types::Rule& rule, const types::Action& action,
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
