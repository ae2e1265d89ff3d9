/*
 * Takes one action through the checks of request_limit_swap in turn, filling in one more field
 * after each refusal, and catches the thrown message as a string to compare.
 */
#include "loop_fixture.hpp"
#include "watcher/limit_swap.hpp"

namespace zavro::watcher::limit_swap {
namespace {

using LimitSwap = test::LoopTest;

TEST_F(LimitSwap, RequestRefusesInOrder) {
  types::Rule rule;
  rule.id = "r";
  types::Action action;
  action.type = "wallet_swap";
  auto failure_of = [&] {
    try {
      request_limit_swap(t.app, rule, action, 1, 0);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(failure_of(), "The rule has no swap details.");
  action.wallet_swap = types::WalletSwapSpec{};
  EXPECT_EQ(failure_of(), "The rule has no limit price.");
  action.price = 2;
  EXPECT_EQ(failure_of(), "Connect your wallet (Settings \u2192 DEX Trading) to approve it.");
  // None of the three refusals above may have emitted the event.
  EXPECT_TRUE(t.events->named(kEvent).empty());
}

}  // namespace
}  // namespace zavro::watcher::limit_swap
