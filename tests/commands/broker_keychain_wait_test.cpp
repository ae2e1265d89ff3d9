// A keychain read that waits on an unlock prompt must not take a worker of
// the shared runtime away from the feeds and loops that run there.
#include <atomic>
#include <future>
#include <thread>

#include "commands/broker.hpp"
#include "fakes/holding_keychain.hpp"
#include "lib/command_table.hpp"
#include "market_fixture.hpp"

namespace zavro::commands::broker {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::MarketTest;

// Waits for another thread to reach a state; false when `limit` passes first,
// so that a fault fails the test instead of hanging it.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class KeychainWait : public MarketTest {
 protected:
  lib::CommandTable commands_;

  void SetUp() override {
    register_commands(commands_);
    platform::runtime::start();
  }

  std::future<lib::CommandReply> send(std::string name, json args) {
    auto answer = std::make_shared<std::promise<lib::CommandReply>>();
    auto future = answer->get_future();
    lib::CommandMessage message{std::move(name), std::move(args), false,
                                [answer](lib::CommandReply reply) { answer->set_value(std::move(reply)); }};
    EXPECT_TRUE(commands_.dispatch(t.app, std::move(message)));
    return future;
  }
};

TEST_F(KeychainWait, CommandsStuckInTheKeychainLeaveTheSharedWorkersFree) {
  // The venue's factory reads its key, as every real venue's does.
  auto okx = fakes::FakeVenue::make();
  okx->balances.returns({fakes::balance("BTC", 1)});
  store_items(PlatformId::Okx);
  table.add(PlatformId::Okx, {[okx] {
                                helix::registry::need("okx_api_key");
                                return okx->adapter();
                              },
                              nullptr});
  helix::registry::use_venues(table);

  auto keychain = std::make_shared<fakes::HoldingKeychain>(t.keychain);
  vault::keychain_backend::use_keychain(keychain);
  keychain->hold();

  // More commands than the shared runtime has workers (four at most): a
  // single venue read that builds its adapter, and a collection that asks the
  // keychain about every venue.
  std::vector<std::future<lib::CommandReply>> replies;
  for (int i = 0; i < 8; ++i) {
    replies.push_back(i % 2 ? send("get_balances", {{"platform", "okx"}}) : send("aggregated_balances", json::object()));
  }
  EXPECT_TRUE(keychain->wait_for_held_reads(1, 10s));

  // A timer-driven loop on the shared runtime keeps ticking meanwhile.
  std::atomic<int> ticks{0};
  std::promise<void> ticker_done;
  auto ticker = [&]() -> platform::runtime::Task<void> {
    for (int i = 0; i < 3; ++i) {
      co_await clock.sleep(1s);
      ++ticks;
    }
    ticker_done.set_value();
  };
  platform::runtime::spawn("ticker", ticker());
  for (int i = 1; i <= 3; ++i) {
    const bool parked = eventually([&] { return clock.sleepers() == 1; });
    EXPECT_TRUE(parked) << "tick " << i << ": the loop never reached its sleep";
    if (!parked) break;
    clock.advance(1s);
    EXPECT_TRUE(eventually([&] { return ticks.load() == i; })) << "tick " << i;
  }
  for (auto& reply : replies) EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);

  // Unlocked, every command answers.
  keychain->release();
  // Records keep their declared member order.
  const std::string expected = R"([{"currency":"BTC","balance":1.0,"available":1.0,"platform":"okx"}])";
  for (auto& reply : replies) {
    ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
    auto answer = reply.get();
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value.dump(), expected);
  }
  // A faulty run leaves the loop asleep: let it end before the clock goes.
  for (int i = 0; i < 3 && ticks.load() < 3; ++i) {
    eventually([&] { return clock.sleepers() == 1; });
    clock.advance(1s);
  }
  ticker_done.get_future().wait_for(10s);
  vault::keychain_backend::use_keychain(t.keychain);
}

}  // namespace
}  // namespace zavro::commands::broker
