#include <gtest/gtest.h>

#include "broker/mod.hpp"
#include "fakes/gate_place.hpp"
#include "platform/http.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/fake_adapter_drive.hpp"

namespace zavro::broker {
namespace {

using fakes::FakeVenue;
using fakes::Op;
using platform::runtime::FakeClock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class DefaultOperations : public ::testing::Test {
 protected:
  FakeClock clock;
  std::shared_ptr<FakeVenue> venue = FakeVenue::make(clock);
  AdapterPtr adapter = venue->adapter();

  std::optional<Order> get_order(const std::string& id) { return fakes::drive(clock, adapter->get_order(id)); }
};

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
  EXPECT_EQ(venue->args(Op::GetOrders), (std::vector<std::string>{"open", "filled", "open", "filled", "open", "filled"}));
}

TEST_F(DefaultOperations, GetOrderSurvivesOneFailedListing) {
  venue->orders_of("open").fails("OKX HTTP 500 Internal Server Error: boom");
  venue->orders_of("filled").returns({fakes::order_row("z")});
  EXPECT_EQ(get_order("z")->id, "z");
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
  EXPECT_EQ(failure_of([&] { fakes::drive(clock, zavro::fakes::gate_close(*adapter, std::nullopt, Position{})); }),
            "closing perp positions is not supported for this venue");
}

// A failure nested under an operation error, as an adapter wraps one.
template <typename Inner>
std::exception_ptr nested_under(const std::string& outer, Inner inner) {
  try {
    throw inner;
  } catch (...) {
    try {
      std::throw_with_nested(Error(outer));
    } catch (...) {
      return std::current_exception();
    }
  }
}

// A read is tried again by what kind of failure it met, whatever its words:
// a refusal that mentions a connection is still a refusal, and a request the
// venue never saw is worth sending again however it is worded.
TEST(TransientRule, ReadsTheFailureKindNotTheWords) {
  using platform::http::Delivery;
  using platform::http::ErrorKind;
  using platform::http::HttpError;
  struct Case {
    const char* what;
    std::exception_ptr error;
    bool transient;
  };
  const Case cases[] = {
      {"no connection could be made", std::make_exception_ptr(HttpError(ErrorKind::connect, "could not resolve api.example")), true},
      {"the request broke off while written", std::make_exception_ptr(HttpError(ErrorKind::send, "broken pipe")), true},
      {"the transport's time-out", std::make_exception_ptr(HttpError(ErrorKind::timeout, "no reply within 10 s")), true},
      {"a dropped connection after sending", std::make_exception_ptr(HttpError(ErrorKind::receive, "eof")), true},
      {"a body that cannot be decoded", std::make_exception_ptr(HttpError(ErrorKind::body, "bad gzip")), true},
      {"a typed not_sent", std::make_exception_ptr(Error("invalid side: short", FailureKind::not_sent)), true},
      {"a transport failure under a cause chain", nested_under("balances failed", HttpError(ErrorKind::timeout, "late")), true},
      {"a refusal that mentions a connection",
       std::make_exception_ptr(Error("Kraken error: EGeneral:Too many connection attempts", FailureKind::refused)), false},
      {"a 4xx refusal", std::make_exception_ptr(Error("OKX HTTP 401 Unauthorized: bad key", FailureKind::refused)), false},
      {"a 5xx the venue answered",
       std::make_exception_ptr(HttpError(ErrorKind::status, "HTTP status 504 Gateway Timeout", {}, Delivery::answered, 504)), false},
      {"a reply that does not read, mentioning a time-out",
       std::make_exception_ptr(Error("Coinbase response parse: body: <html>timeout</html>", FailureKind::unknown)), false},
      {"an untyped text that mentions a time-out", std::make_exception_ptr(std::runtime_error("operation timed out")), false},
      {"an untyped cause that mentions a connection", nested_under("request failed", std::runtime_error("connection reset")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_transient(c.error), c.transient) << c.what;
}

class RetryRuleTiming : public ::testing::Test {
 protected:
  FakeClock clock;
  std::shared_ptr<FakeVenue> venue = FakeVenue::make(clock);

  // Balances under the balance rule; returns the fake time taken.
  milliseconds run(std::vector<Balance>* out, std::string* error, RetryRule rule = balance_retry()) {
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
    return elapsed;
  }
};

TEST_F(RetryRuleTiming, TransientFailureIsTriedAgainAfter250ms) {
  venue->balances.once_unsent("error sending request").returns({fakes::balance("BTC", 1)});
  std::vector<Balance> balances;
  std::string error;
  EXPECT_EQ(run(&balances, &error), 250ms);
  EXPECT_EQ(error, "");
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(venue->calls(Op::GetBalances), 2);
}

TEST_F(RetryRuleTiming, CauseChainIsSearched) {
  venue->balances.fails_with(
      nested_under("request failed", platform::http::HttpError(platform::http::ErrorKind::timeout, "operation timeout")));
  std::vector<Balance> balances;
  std::string error;
  EXPECT_EQ(run(&balances, &error), 250ms);
  EXPECT_EQ(error, "request failed: operation timeout");
  EXPECT_EQ(venue->calls(Op::GetBalances), 2);
}

TEST_F(RetryRuleTiming, NonTransientFailureIsReturnedAtOnce) {
  venue->balances.refuses("OKX HTTP 401 Unauthorized: invalid key: connection refused");
  std::vector<Balance> balances;
  std::string error;
  EXPECT_EQ(run(&balances, &error), 0ms);
  EXPECT_EQ(error, "OKX HTTP 401 Unauthorized: invalid key: connection refused");
  EXPECT_EQ(venue->calls(Op::GetBalances), 1);
}

TEST_F(RetryRuleTiming, TwoExpiredTriesGiveTheTimeOutMessage) {
  venue->balances.returns({fakes::balance("BTC", 1)}).after(std::chrono::hours(1));
  std::vector<Balance> balances;
  std::string error;
  EXPECT_EQ(run(&balances, &error), 12s + 250ms + 12s);
  EXPECT_EQ(error, "balance request timed out");
  EXPECT_TRUE(balances.empty());
  EXPECT_EQ(venue->calls(Op::GetBalances), 2);
}

TEST_F(RetryRuleTiming, SlowFirstTryIsAbandonedAndSecondAnswers) {
  venue->balances.once_returns({fakes::balance("OLD", 1)}, 9s).once_returns({fakes::balance("NEW", 1)}, 100ms);
  std::vector<Balance> balances;
  std::string error;
  EXPECT_EQ(run(&balances, &error, price_retry()), 8s + 250ms + 100ms);
  ASSERT_EQ(balances.size(), 1u);
  EXPECT_EQ(balances[0].currency, "NEW");
}

TEST_F(RetryRuleTiming, SingleAttemptNeverSleepsAfterTheLastTry) {
  venue->balances.fails_with(std::make_exception_ptr(Error("connection refused", FailureKind::not_sent)));
  std::vector<Balance> balances;
  std::string error;
  EXPECT_EQ(run(&balances, &error, RetryRule{1, 5s, "late"}), 0ms);
  EXPECT_EQ(error, "connection refused");
  EXPECT_EQ(venue->calls(Op::GetBalances), 1);
}

}  // namespace
}  // namespace zavro::broker
