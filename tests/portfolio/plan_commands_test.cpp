// Previewing a rebalance: which accounts, how they sort, and what an
// unreadable or unpriced account answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "commands/portfolio.hpp"
#include "portfolio/portfolio_fixture.hpp"

namespace zavro::portfolio {
namespace {

using helix::platform::PlatformId;
namespace cmd = commands::portfolio;

class PlanCommands : public test::PortfolioTest {
 protected:
  // Plans for "tpl_1", the id that saved_template uses by default, so a test has to save its
  // template first. Without a list of platforms the command chooses the eligible accounts itself.
  types::PlanList plan(std::optional<std::vector<std::string>> platforms = std::nullopt) {
    return run(cmd::compute_rebalance_plan(t.app, "tpl_1", std::move(platforms), clock));
  }
  // Makes the same call where a refusal of the whole command is expected, and returns its message.
  // An account that merely cannot be read is no such refusal; it comes back as a plan with its
  // error set.
  std::string plan_failure(std::optional<std::vector<std::string>> platforms = std::nullopt,
                           std::string id = "tpl_1") {
    return failure(cmd::compute_rebalance_plan(t.app, std::move(id), std::move(platforms), clock));
  }
};

TEST_F(PlanCommands, BestPlansFirstErrorsLast) {
  saved_template({{"BTC", 50}, {"USD", 50}});
  auto kraken = connect(PlatformId::Kraken);
  // Both readable accounts hold only cash against a 50/50 template, so about half of each should
  // move into BTC: some 250 dollars here and 750 on coinbase. Coinbase must come first although
  // kraken was connected earlier.
  kraken->balances.returns({fakes::balance("USD", 500)});
  kraken->price.returns(fakes::price_data("btcusd", 100));
  auto coinbase = connect(PlatformId::Coinbase);
  coinbase->balances.returns({fakes::balance("usd", 1500)});
  coinbase->price.returns(fakes::price_data("btcusd", 100));
  auto okx = connect(PlatformId::Okx);
  okx->balances.returns({fakes::balance("ETH", 1)});
  // The balance can be read but ETH cannot be priced, a different failure from the missing
  // credentials of the next account. Each has its own message below.
  okx->price.fails("OKX error 51001: Instrument ID does not exist");
  connect_broken(PlatformId::Bitstamp, "bitstamp_api_key");

  auto plans = plan();
  ASSERT_EQ(plans.size(), 4u);
  EXPECT_EQ(plans[0].platform, "coinbase");
  EXPECT_EQ(plans[1].platform, "kraken");
  EXPECT_FALSE(plans[0].error);
  EXPECT_EQ(plans[0].orders.size(), 1u);
  // Errors after the error-free plans, with their rows kept.
  std::map<std::string, std::string> errors;
  // Collected by platform because the order among the failed plans is not fixed by this test. A
  // plan without an error becomes an empty string and fails the comparison.
  for (std::size_t i = 2; i < 4; ++i) errors[plans[i].platform] = plans[i].error.value_or("");
  EXPECT_EQ(errors["okx"], "Could not fetch live prices for this account's holdings.");
  EXPECT_EQ(errors["bitstamp"], "Couldn't read account: missing credentials for bitstamp_api_key");
  for (const auto& p : plans) {
    if (p.platform == "okx") {
      EXPECT_FALSE(p.rows.empty());
    }
  }
}

TEST_F(PlanCommands, NamedAccountsAndRefusals) {
  saved_template({{"USDC", 100}});
  auto kalshi = connect(PlatformId::Kalshi);
  kalshi->balances.returns({fakes::balance("USD", 10)});
  // Never eligible by itself; its perpetuals account is.
  EXPECT_THAT(cmd::rebalance_platforms(t.app), ::testing::ElementsAre("kalshi_perps"));
  // An account outside the eligible list can still be planned when it is named.
  auto plans = plan(std::vector<std::string>{"kalshi", "Kraken", "kalshi"});
  ASSERT_EQ(plans.size(), 2u);  // the unknown name is dropped, the repeated one planned twice
  EXPECT_EQ(plans[0].platform, "kalshi");
  // When no name in the list is usable, the command refuses; it does not answer with an empty
  // list.
  EXPECT_EQ(plan_failure(std::vector<std::string>{"nope"}), "No eligible exchange accounts connected.");
  EXPECT_EQ(plan_failure(std::nullopt, "tpl_missing"), "Template not found.");
}

TEST_F(PlanCommands, StablecoinsNeedNoPrice) {
  saved_template({{"BTC", 100}});
  auto kraken = connect(PlatformId::Kraken);
  // USDC counts as one dollar without a quote, so the account is worth 50 + 50 = 100 even though
  // every price request fails.
  kraken->balances.returns({fakes::balance("USDC", 50), fakes::balance("USD", 50)});
  kraken->price.fails("Kraken HTTP 500: down");
  // Euros have an exchange rate: without one the account cannot be valued.
  auto coinbase = connect(PlatformId::Coinbase);
  coinbase->balances.returns({fakes::balance("EUR", 50)});
  coinbase->price.fails("Coinbase HTTP 500: down");
  auto plans = plan();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[1].platform, "coinbase");
  EXPECT_EQ(plans[1].error, "Could not fetch live prices for this account's holdings.");
  EXPECT_FALSE(plans[0].error);
  EXPECT_DOUBLE_EQ(plans[0].portfolio_value_usd, 100);
  // BTC is only the target here, not a holding. Its missing price therefore skips that one order
  // and leaves the plan free of errors.
  ASSERT_EQ(plans[0].skipped.size(), 1u);
  EXPECT_EQ(plans[0].skipped[0].reason, "no live price available");
}

TEST_F(PlanCommands, ThroughTheCommandTable) {
  platform::runtime::start();
  saved_template({{"USD", 100}});
  auto kraken = connect(PlatformId::Kraken);
  kraken->balances.returns({fakes::balance("USD", 10)});
  auto reply = test::call(t.app, "compute_rebalance_plan", {{"templateId", "tpl_1"}, {"platforms", {"kraken"}}});
  ASSERT_TRUE(reply.ok) << reply.value;
  // If the keys were sorted, "est_total_fees_usd" would come first, so this check catches a reply
  // that went through a key-sorting value.
  EXPECT_EQ(reply.value[0].begin().key(), "platform");  // declared order
  EXPECT_EQ(reply.value[0]["platform"], "kraken");
  // An unset error is left out of the reply, not sent as null.
  EXPECT_FALSE(reply.value[0].contains("error"));
}

}  // namespace
}  // namespace zavro::portfolio
