/*
 * Turns on trading in two calls around a wallet signature. The first takes account and chain from
 * the wallet session and returns the typed data to sign; the second passes the signature on and
 * then records the venue in the settings. Disabling forgets the trader but leaves those settings
 * as they are.
 */
#include "commands/hyperliquid.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "watcher/settings.hpp"
#include "web3/evm_address.hpp"
#include "web3/session.hpp"

namespace zavro::commands::hyperliquid {

namespace hl = web3::hyperliquid;

namespace {

constexpr std::uint64_t kArbitrum = 42161;

void switch_venue_on(const platform::AppHandle& app) {
  auto settings = watcher::settings::load(app);
  settings.exchanges_enabled["hyperliquid"] = true;
  auto& order = settings.exchanges_order;
  // The venue is added only if absent, so enabling twice does not list it twice and a position
  // already chosen is kept.
  if (std::find(order.begin(), order.end(), "hyperliquid") == order.end()) order.push_back("hyperliquid");
  watcher::settings::save(app, settings);
}

}  // namespace

hl::HyperliquidStatus hyperliquid_status() { return hl::status(); }

hl::ApprovalRequest hyperliquid_enable_begin() {
  const auto wallet = web3::session::status();
  if (!wallet.session) throw std::runtime_error("Connect your wallet first.");
  const auto account = web3::Address::parse(wallet.session->address);
  const auto& chains = wallet.session->chains;
  if (chains.empty()) throw std::runtime_error("Your wallet hasn't approved any network.");
  // Approved chains {1, 42161} give 42161; {1, 10} give 1, the first one. The empty list was
  // refused above, so front() is valid.
  const std::uint64_t chain =
      std::find(chains.begin(), chains.end(), kArbitrum) != chains.end() ? kArbitrum : chains.front();
  auto typed_data = hl::begin_approval(account, chain);
  return hl::ApprovalRequest{chain, wallet.session->address, std::move(typed_data)};
}

platform::runtime::Task<hl::HyperliquidStatus> hyperliquid_enable_finish(platform::AppHandle app,
                                                                       std::string signature) {
  std::string failure;
  try {
    co_await hl::finish_approval(std::move(signature));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    // Matched as part of the message, which is then replaced by an instruction; other failures
    // keep their own text.
    if (failure.find("Must deposit") != std::string::npos) {
      failure = fmt::format(
          "Your wallet has no Hyperliquid account yet. Deposit USDC to Hyperliquid ({}) first, then enable trading.",
          hl::kWebAppHost);
    }
    throw std::runtime_error(failure);
  }
  switch_venue_on(app);
  co_return hl::status();
}

hl::HyperliquidStatus hyperliquid_disable() {
  hl::forget_trader();
  return hl::status();
}

}  // namespace zavro::commands::hyperliquid
