/*
 * Checks the answers an adapter gives for operations its venue does not supply, the rule that
 * tells transient errors from lasting ones, and the retry helper built on that rule. A FakeVenue
 * is scripted with answers, failures and delays, and drive runs each call on a FakeClock, so an
 * hour's wait costs no real time and elapsed times can be compared exactly. Venue and drive have
 * to share one clock, which is why the fixtures pass theirs to make.
 */
#include <gtest/gtest.h>

#include "broker/mod.hpp"
#include "fakes/gate_place.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/fake_adapter_drive.hpp"

namespace zavro::broker {
namespace {

using fakes::FakeVenue;
using fakes::Op;
using platform::runtime::FakeClock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Returns the message of what was thrown. An empty string means that nothing was thrown, and
// anything not derived from std::exception passes through.
std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The order of the members matters: the venue is built from the clock and the adapter from the
// venue.
class DefaultOperations : public ::testing::Test {
 protected:
  FakeClock clock;
  std::shared_ptr<FakeVenue> venue = FakeVenue::make(clock);
  AdapterPtr adapter = venue->adapter();

  std::optional<Order> get_order(const std::string& id) { return fakes::drive(clock, adapter->get_order(id)); }
};

// Order b is in both listings; the single recorded "open" shows that the search stops at the first
// match.
TEST_F(DefaultOperations, GetOrderFindsOpenOrderWithoutAskingFilled) {
  venue->orders_of("open").returns({fakes::order_row("a"), fakes::order_row("b")});
  venue->orders_of("filled").returns({fakes::order_row("b")});
  auto found = get_order("b");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "b");
  EXPECT_EQ(venue->args(Op::GetOrders), std::vector<std::string>{"open"});
}

TEST_F(DefaultOperations, GetOrderMatchesFilledAndSecondIdExactly) {
  auto client = fakes::order_row("venue-1");
  client.order_id = "Client-7";
  venue->orders_of("open").returns({});
  venue->orders_of("filled").returns({fakes::order_row("x"), client});
  EXPECT_EQ(get_order("Client-7")->id, "venue-1");
  EXPECT_EQ(get_order("venue-1")->id, "venue-1");
  EXPECT_FALSE(get_order("client-7"));  // letter case matters
  // Each of the three lookups goes on to the filled listing, as the open one is empty; the last
  // finds nothing in either.
  EXPECT_EQ(venue->args(Op::GetOrders), (std::vector<std::string>{"open", "filled", "open", "filled", "open", "filled"}));
}

TEST_F(DefaultOperations, GetOrderSurvivesOneFailedListing) {
  venue->orders_of("open").fails("OKX HTTP 500 Internal Server Error: boom");
  venue->orders_of("filled").returns({fakes::order_row("z")});
  EXPECT_EQ(get_order("z")->id, "z");
  // One listing did answer, so an unknown id yields an empty result and not the other listing's
  // error.
  EXPECT_FALSE(get_order("missing"));
}

TEST_F(DefaultOperations, GetOrderReportsTheErrorWhenBothListingsFail) {
  venue->orders_of("open").fails("first listing failed");
  venue->orders_of("filled").fails("second listing failed");
  EXPECT_EQ(failure_of([&] { get_order("a"); }), "first listing failed");
}

TEST_F(DefaultOperations, OtherDefaultsAnswerAtOnceWithoutTheVenue) {
  EXPECT_TRUE(fakes::drive(clock, adapter->get_ohlcv("BTC-USD", "1m")).empty());
  EXPECT_TRUE(fakes::drive(clock, adapter->get_ohlcv_before("BTC-USD", "1m", 100)).empty());
  EXPECT_FALSE(fakes::drive(clock, adapter->get_funding_rate("BTC-PERP")));
  EXPECT_TRUE(fakes::drive(clock, adapter->get_positions()).empty());
  EXPECT_TRUE(fakes::drive(clock, adapter->get_instruments()).empty());
  MarketFilter filter;
  filter.status = "open";
  EXPECT_TRUE(fakes::drive(clock, adapter->get_markets(filter)).empty());
  // Closing is the one default here that fails; the others give an empty answer.
  EXPECT_EQ(failure_of([&] { fakes::drive(clock, zavro::fakes::gate_close(*adapter, std::nullopt, Position{})); }),
            "closing perp positions is not supported for this venue");
}

TEST(TransientRule, MatchesFragmentsAnywhereIgnoringCase) {
  struct Case {
    const char* text;
    bool transient;
  };
  // The fragment may stand anywhere in the text: "harmless: cause has Timeout" counts because of
  // its last word.
  const Case cases[] = {
      {"error sending request for url", true},  {"Connection reset by peer", true},
      {"operation TIMED OUT", true},            {"harmless: cause has Timeout", true},
      {"error decoding response body", true},   {"OKX HTTP 401 Unauthorized: bad key", false},
      {"Kraken error: EOrder:Insufficient funds", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_transient(c.text), c.transient) << c.text;
}

class RetryRuleTiming : public ::testing::Test {
 protected:
  FakeClock clock;
  std::shared_ptr<FakeVenue> venue = FakeVenue::make(clock);

  // Balances under the balance rule; returns the fake time taken.
  milliseconds run(std::vector<Balance>* out, std::string* error, RetryRule rule = balance_retry()) {
    // The lambda below holds its own share of the adapter, so every try runs against the same one.
    std::shared_ptr<BrokerAdapter> adapter = venue->adapter();
    milliseconds elapsed{};
    try {
      *out = fakes::drive(clock,
                          read_with_retry<std::vector<Balance>>(
                              clock, rule, [adapter] { return adapter->get_balances(); }),
                          &elapsed);
    } catch (const std::exception& e) {
      *error = error_full_text(e);
    }
    // Also right after a failure: drive has filled in the time by then, which lets tests check how
    // long a failing call took.
    return elapsed;
  }
};

TEST_F(RetryRuleTiming, TransientFailureIsTriedAgainAfter250ms) {
  venue->balances.once_fails("error sending request").returns({fakes::balance("BTC", 1)});
  std::vector<Balance> balances;
  std::string error;
  EXPECT_EQ(run(&balances, &error), 250ms);
  EXPECT_EQ(error, "");
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(venue->calls(Op::GetBalances), 2);
}

TEST_F(RetryRuleTiming, CauseChainIsSearched) {
  // The outer error must be thrown while the inner one is being handled, since throw_with_nested
  // attaches the current exception. Only the inner text, "operation timeout", holds a transient
  // fragment, so the second try proves that causes are searched.
  auto nested = [] {
    try {
      throw std::runtime_error("operation timeout");
    } catch (...) {
      try {
        std::throw_with_nested(Error("request failed"));
      } catch (...) {
        return std::current_exception();
      }
    }
  }();
  venue->balances.fails_with(nested);
  std::vector<Balance> balances;
  std::string error;
  EXPECT_EQ(run(&balances, &error), 250ms);
  EXPECT_EQ(error, "request failed: operation timeout");
  EXPECT_EQ(venue->calls(Op::GetBalances), 2);
}

// An authorisation error would be the same on a second try, so there is one call and no pause.
TEST_F(RetryRuleTiming, NonTransientFailureIsReturnedAtOnce) {
  venue->balances.fails("OKX HTTP 401 Unauthorized: invalid key");
  std::vector<Balance> balances;
  std::string error;
  EXPECT_EQ(run(&balances, &error), 0ms);
  EXPECT_EQ(error, "OKX HTTP 401 Unauthorized: invalid key");
  EXPECT_EQ(venue->calls(Op::GetBalances), 1);
}

TEST_F(RetryRuleTiming, TwoExpiredTriesGiveTheTimeOutMessage) {
  venue->balances.returns({fakes::balance("BTC", 1)}).after(std::chrono::hours(1));
  std::vector<Balance> balances;
  std::string error;
  // Both tries run to their 12 s limit with one pause between them, 24.25 s in all; the answer due
  // after an hour is never seen.
  EXPECT_EQ(run(&balances, &error), 12s + 250ms + 12s);
  EXPECT_EQ(error, "balance request timed out");
  EXPECT_TRUE(balances.empty());
  EXPECT_EQ(venue->calls(Op::GetBalances), 2);
}

TEST_F(RetryRuleTiming, SlowFirstTryIsAbandonedAndSecondAnswers) {
  venue->balances.once_returns({fakes::balance("OLD", 1)}, 9s).once_returns({fakes::balance("NEW", 1)}, 100ms);
  std::vector<Balance> balances;
  std::string error;
  // The first answer would come at 9 s but is given up at 8 s. The second try starts at 8.25 s and
  // answers at 8.35 s, still ahead of the old one.
  EXPECT_EQ(run(&balances, &error, price_retry()), 8s + 250ms + 100ms);
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(balances[0].currency, "NEW");
}

TEST_F(RetryRuleTiming, SingleAttemptNeverSleepsAfterTheLastTry) {
  venue->balances.fails("connection refused");
  std::vector<Balance> balances;
  std::string error;
  // One try, a 5 s limit and the message for running out of time. The failure comes at once, so
  // its own text is reported and not "late", and no pause follows it.
  EXPECT_EQ(run(&balances, &error, RetryRule{1, 5s, "late"}), 0ms);
  EXPECT_EQ(error, "connection refused");
  EXPECT_EQ(venue->calls(Op::GetBalances), 1);
}

}  // namespace
}  // namespace zavro::broker
