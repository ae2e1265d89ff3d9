// The two requests that ask the interface to open a swap: a triggered limit
// rule ("wallet-swap-request") and the assistant ("wallet-swap-open").

#include "commands/swap_tracking.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "swap_world.hpp"

namespace zavro::commands::swap {
namespace {

using test_world::SwapWorld;

// Builds the action up piece by piece, so each refusal is reached with only its own detail still
// missing, then checks the approval window and the events.
TEST(SwapLimitRequest, RefusalsWindowAndTheEvent) {
  SwapWorld w;
  watcher::types::Rule rule;
  rule.id = "r1";
  rule.name = "Buy the dip";
  watcher::types::Action action;
  // The extra 500 ms show that the expiry is counted from whole seconds: the base below is
  // 1'704'067'200.
  const std::int64_t now_ms = 1'704'067'200'500;
  EXPECT_THAT([&] { request_limit_swap(w.t.app, rule, action, 2900, now_ms); },
              ::testing::ThrowsMessage<std::runtime_error>("The rule has no swap details."));
  action.wallet_swap = watcher::types::WalletSwapSpec{};
  action.wallet_swap->chain_id = 8453;
  action.wallet_swap->amount = "100";
  action.wallet_swap->slippage_bps = 50;
  EXPECT_THAT([&] { request_limit_swap(w.t.app, rule, action, 2900, now_ms); },
              ::testing::ThrowsMessage<std::runtime_error>("The rule has no limit price."));
  action.price = 2950;
  struct Row {
    std::uint32_t minutes;
    std::int64_t window;
  };
  // The approval time is turned into seconds and held between a minute and a day: 0 minutes gives
  // 60, 5 gives 300, and 5000 minutes, which would be 300000 seconds, gives 86400.
  for (const Row row : {Row{0, 60}, Row{5, 300}, Row{5000, 86400}}) {
    action.wallet_swap->approval_minutes = row.minutes;
    const auto r = request_limit_swap(w.t.app, rule, action, 2900, now_ms);
    EXPECT_EQ(r.expires_at, 1'704'067'200 + row.window) << row.minutes;
    EXPECT_EQ(r.side, "buy");
  }
  // One event for each accepted request; the two refusals above sent none.
  const auto sent = w.t.events->named(kSwapRequestEvent);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].payload["rule_name"], "Buy the dip");
  // The event carries the limit set on the action, 2950, not the 2900 passed to the call.
  EXPECT_EQ(sent[0].payload["limit_price"], 2950.0);

  web3::session::report(w.t.app, std::nullopt, "gone");
  EXPECT_THAT([&] { request_limit_swap(w.t.app, rule, action, 2900, now_ms); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  "Connect your wallet (Settings \u2192 DEX Trading) to approve it."));
}

TEST(SwapChatRequest, QuotesAndOpensTheWindowEvenWhenQuotingFails) {
  SwapWorld w;
  WalletSwapOpen open{8453, std::string("0x833589fcd6edb6e08f4c7c32d4f71b54bda02913"),
                      std::string("0x4200000000000000000000000000000000000006"), "25", 50, std::string("sushiswap")};
  // The request names SushiSwap as its venue, so this one failing service is enough to leave it
  // without a quote.
  w.sushi.server.on("GET", "/swap/v7/8453", fakes::Reply{.status = 503});
  // A failed quote is returned in the answer as quote_error instead of being thrown, and the
  // window is opened all the same.
  const auto answer = w.run(chat_swap_request(w.t.app, open));
  EXPECT_EQ(answer.dump(),
            R"({"quote_error":"No venue could quote this swap. SushiSwap: SushiSwap quote HTTP 503 Service Unavailable"})");
  EXPECT_EQ(w.t.events->named(kSwapOpenEvent).size(), 1u);

  // Reconnects with chain 1 only, so Base is no longer approved. Wallet problems do throw, and
  // before the event goes out: the count stays at 1.
  w.connect({1});
  EXPECT_EQ(w.failure(chat_swap_request(w.t.app, open)),
            "The connected wallet hasn't approved Base. Reconnect it with Base enabled.");
  EXPECT_EQ(w.t.events->named(kSwapOpenEvent).size(), 1u);
  web3::session::report(w.t.app, std::nullopt, "gone");
  EXPECT_EQ(w.failure(chat_swap_request(w.t.app, open)),
            "No wallet is connected. Connect one in Settings \u2192 DEX Trading first.");
}

}  // namespace
}  // namespace zavro::commands::swap
