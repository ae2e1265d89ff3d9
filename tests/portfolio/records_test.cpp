// The one JSON form of the rebalancing records: defaults, optional members,
// positional arrays, the strict reader's messages and key order on writing.

#include <gtest/gtest.h>

#include "portfolio/types.hpp"
#include "watcher/json_rules.hpp"

namespace zavro::portfolio::types {
namespace {

using watcher::json_rules::ReadError;

// An empty result means the text was accepted. Other exception types are not caught and fail the
// test.
template <class T>
std::string read_failure(std::string_view text) {
  try {
    read_text<T>(text);
  } catch (const ReadError& e) {
    return e.message();
  }
  return "";
}

TEST(TemplateRecords, DefaultsOrderAndNumberForms) {
  // The first asset has its keys out of order and the second is a positional array without its
  // last element, which falls back to "". The unknown key "extra" is ignored. Writing restores the
  // declared order and turns the integer 50 into 50.0.
  auto t = read_text<AllocationTemplate>(
      R"({"assets":[{"target_weight":50,"symbol":"BTC"},["ETH",50]],"name":"Core","id":"tpl_1","extra":{"x":1}})");
  EXPECT_EQ(t.created_at, "");
  EXPECT_EQ(t.assets[1].symbol, "ETH");
  EXPECT_EQ(t.assets[1].asset_type, "");
  EXPECT_EQ(write_compact(t),
            R"({"id":"tpl_1","name":"Core","assets":[{"symbol":"BTC","target_weight":50.0,"asset_type":""},)"
            R"({"symbol":"ETH","target_weight":50.0,"asset_type":""}],"created_at":"","updated_at":""})");
}

TEST(TemplateRecords, ReadFailures) {
  struct Case {
    std::string_view text;
    std::string message;
  };
  // An empty expected message asks only for some refusal. One element is too few because the
  // weight is required, while two would do, as the ETH asset above shows. A repeated key is
  // refused; the last one does not win.
  const Case cases[] = {
      {R"({"symbol":"BTC","target_weight":"50"})", "invalid type: string \"50\", expected f64"},
      {R"(["BTC"])", "invalid length 1, expected struct TemplateAsset with 3 elements"},
      {R"(["BTC",1,"crypto","x"])", ""},  // more elements than fields
      {R"({"symbol":"BTC"})", "missing field `target_weight`"},
      {R"({"symbol":"BTC","symbol":"ETH","target_weight":1})", "duplicate field `symbol`"},
      {R"("BTC")", ""},
  };
  for (const auto& c : cases) {
    const auto message = read_failure<TemplateAsset>(c.text);
    EXPECT_FALSE(message.empty()) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message) << c.text;
    }
  }
  EXPECT_NE(read_failure<TemplateAsset>(R"("BTC")").find("expected struct TemplateAsset"), std::string::npos);
}

TEST(TemplateRecords, OneBadTemplateFailsTheList) {
  // The second template lacks "assets". The whole read throws, so a caller never gets a list with
  // the bad entry quietly dropped.
  EXPECT_THROW(read_text<TemplateList>(R"([{"id":"a","name":"A","assets":[]},{"id":"b","name":"B"}])"), ReadError);
  EXPECT_EQ(write_pretty(TemplateList{}), "[]");
}

// A plan with its error given as null and its amounts as integers, both of which the reader has to
// accept.
const char* kPlan =
    R"({"platform":"kraken","portfolio_value_usd":100,"snapshot_at":"t","rows":[],"orders":[],"skipped":[],)"
    R"("has_unlisted":false,"est_total_fees_usd":0,"max_abs_drift":0,"error":null})";

TEST(PlanRecords, NullErrorIsLeftOutAndEveryKeyIsRequired) {
  auto plan = read_text<AccountPlan>(kPlan);
  EXPECT_FALSE(plan.error);
  EXPECT_EQ(write_compact(plan).find("error"), std::string::npos);
  // Nine of the ten members are enough, because the last one, the error, is optional. With eight,
  // "max_abs_drift" is missing too; the message still counts all ten.
  EXPECT_NO_THROW(read_text<AccountPlan>(R"(["okx",1,"t",[],[],[],false,0,0])"));
  EXPECT_EQ(read_failure<AccountPlan>(R"(["okx",1,"t",[],[],[],false,0])"),
            "invalid length 8, expected struct AccountPlan with 10 elements");
  // Every member but "unlisted" is present, which shows that this flag has no default, unlike
  // "scaled" on a session's order.
  EXPECT_EQ(read_failure<DriftRow>(
                R"({"symbol":"B","asset_type":"c","target_weight":1,"current_weight":1,"current_qty":1,"price":1,)"
                R"("current_usd":1,"target_usd":1,"delta_usd":1,"drift":1})"),
            "missing field `unlisted`");
  EXPECT_EQ(read_failure<SkippedOrder>(R"(["SELL","BTC",1])"),
            "invalid length 3, expected struct SkippedOrder with 4 elements");
}

TEST(PlanRecords, DynamicValueRoundTrips) {
  auto plan = read_text<AccountPlan>(kPlan);
  // The members are filled by position, so reordering the struct would silently shift these
  // values. The amounts agree with each other: 0.5 at 30000 is 15000.
  plan.orders.push_back({"SELL", "BTC", "crypto", 0.5, 15000, 30000, 39, 50, 0, false});
  const auto value = write_value(PlanList{plan});
  EXPECT_EQ(value[0].begin().key(), "est_total_fees_usd");  // a dynamic value sorts its keys
  // Reading goes by key, so the sorted order of the value does no harm to the round trip.
  EXPECT_EQ(read_value<PlanList>(value), PlanList{plan});
}

TEST(Strategy, TextsAndReading) {
  // This reader takes the page's argument and never refuses: case is ignored, spaces are not
  // trimmed, and the unrecognised texts tried here fall back to Market. The stored form, tested
  // further down, is strict instead.
  EXPECT_EQ(strategy_from_opt(std::nullopt), ExecStrategy::Market);
  EXPECT_EQ(strategy_from_opt("LIMIT"), ExecStrategy::Limit);
  EXPECT_EQ(strategy_from_opt(" limit"), ExecStrategy::Market);
  EXPECT_EQ(strategy_from_opt(""), ExecStrategy::Market);
  EXPECT_EQ(strategy_label(ExecStrategy::Limit), "Limit");
  // The offset moves the limit to the side that makes a fill likelier: a sell accepts 100 * (1 -
  // 0.005) = 99.5 and a buy pays up to 100 * (1 + 0.005) = 100.5. A market order carries no price.
  auto spec = order_spec(ExecStrategy::Limit, "SELL", 100, 0.005);
  EXPECT_EQ(spec.first, "limit");
  EXPECT_DOUBLE_EQ(*spec.second, 99.5);
  EXPECT_DOUBLE_EQ(*order_spec(ExecStrategy::Limit, "BUY", 100, 0.005).second, 100.5);
  EXPECT_FALSE(order_spec(ExecStrategy::Market, "BUY", 100, 0.005).second);
}

// Leaves out the members that have defaults, such as the strategy, the log path,
// "initial_allocations" and "scaled". The refusal tests edit this text by exact match, so changing
// its spacing or key order breaks them.
const char* kSession =
    R"({"id":"rb_1","template_id":"tpl_1","template_name":"Core","started_at":"2026-01-01T00:00:00+00:00",)"
    R"("status":"complete","dry_run":true,"accounts":[{"platform":"kraken","portfolio_value_usd":10,)"
    R"("snapshot_at":"s","orders":[{"action":"BUY","symbol":"BTC","asset_type":"crypto","qty_ordered":2,)"
    R"("notional_usd":10,"limit_price":5,"fill_price":null,"status":"queued","retries":0}],)"
    R"("final_allocations":[],"total_fees_usd":0,"status":"running","retry_count":0,"max_residual_drift":0}]})";

TEST(SessionRecords, DefaultsAndNullsOnWriting) {
  auto s = read_text<RebalanceSession>(kSession);
  EXPECT_EQ(s.strategy, ExecStrategy::Market);
  EXPECT_FALSE(s.log_path);
  EXPECT_TRUE(s.accounts[0].initial_allocations.empty());
  const auto& o = s.accounts[0].orders[0];
  EXPECT_FALSE(o.scaled);
  EXPECT_FALSE(o.fill_price);
  const auto text = write_compact(o);
  // Unset members are written as null here, unlike the error of a plan. The record's own error and
  // failure_kind are the exception: both are unset and neither appears.
  EXPECT_EQ(text,
            R"({"action":"BUY","symbol":"BTC","asset_type":"crypto","qty_ordered":2.0,"notional_usd":10.0,)"
            R"("limit_price":5.0,"fill_price":null,"qty_filled":null,"fee_usd":null,"exchange_order_id":null,)"
            R"("submitted_at":null,"filled_at":null,"status":"queued","retries":0,"scaled":false})");
  const auto whole = write_compact(s);
  EXPECT_NE(whole.find(R"("completed_at":null,"status":"complete","dry_run":true,"strategy":"market","log_path":null)"),
            std::string::npos);
  // Reading the written text gives back an equal session, so defaults filled in on the first read
  // survive being stored.
  EXPECT_EQ(read_text<RebalanceSession>(write_pretty(s)), s);
}

TEST(SessionRecords, Refusals) {
  const std::string session = kSession;
  // Replaces the first match in a fresh copy and returns the reader's message. If the pattern is
  // not found, replace throws out_of_range, so an outdated pattern cannot pass as an unchanged
  // session.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = session;
    text.replace(text.find(from), from.size(), to);
    return read_failure<RebalanceSession>(text);
  };
  // The retry count must be a non-negative integer. Even 1.0 is refused, although number members
  // such as "qty_ordered" do accept integers.
  EXPECT_EQ(with(R"("retries":0)", R"("retries":-1)").empty(), false);
  EXPECT_EQ(with(R"("retries":0)", R"("retries":1.0)").empty(), false);
  EXPECT_EQ(with(R"(,"retries":0)", ""), "missing field `retries`");
  EXPECT_EQ(with(R"("dry_run":true,)", ""), "missing field `dry_run`");
  EXPECT_EQ(with(R"("final_allocations":[],)", ""), "missing field `final_allocations`");
  EXPECT_EQ(with(R"("dry_run":true)", R"("dry_run":true,"strategy":"Limit")"),
            "unknown variant `Limit`, expected `market` or `limit`");
  // The empty message means that the lower-case form was read without complaint.
  EXPECT_EQ(with(R"("dry_run":true)", R"("dry_run":true,"strategy":"limit")"), "");
}

// The strategy reads as its text or as the one-key object form, from text
// and from a generic value alike; only the text is ever written.
TEST(SessionRecords, StrategyForms) {
  struct Case {
    const char* json;
    std::optional<ExecStrategy> read;  // none: refused
  };
  // The object form needs exactly one known key with null as its value. A number, an empty object,
  // a second key or no key at all is refused, and so is an array.
  const Case cases[] = {
      {R"("limit")", ExecStrategy::Limit},
      {R"("market")", ExecStrategy::Market},
      {R"({"limit":null})", ExecStrategy::Limit},
      {R"({ "market" : null })", ExecStrategy::Market},
      {R"("Limit")", std::nullopt},
      {R"({"Limit":null})", std::nullopt},
      {R"({"limit":1})", std::nullopt},
      {R"({"limit":{}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"limit":null,"market":null})", std::nullopt},
      {R"(["limit"])", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"id":"rb_1","template_id":"t","template_name":"n","started_at":"s",)") +
                             R"("status":"complete","dry_run":false,"accounts":[],"strategy":)" + c.json + "}";
    const auto from_text = read_failure<RebalanceSession>(text);
    std::string from_value;
    std::optional<RebalanceSession> read;
    try {
      // Takes the same text through a parsed value, the second way into the reader. The checks
      // below then require both ways to accept or refuse each case alike.
      read = read_value<RebalanceSession>(nlohmann::json::parse(text));
    } catch (const ReadError& e) {
      from_value = e.message();
    }
    if (c.read) {
      EXPECT_EQ(from_text, "") << c.json;
      // Stops the test here if the read failed, because the next lines dereference the result.
      ASSERT_TRUE(read) << c.json << ": " << from_value;
      EXPECT_EQ(read->strategy, *c.read) << c.json;
      EXPECT_NE(write_compact(*read).find(std::string(R"("strategy":")") + std::string(strategy_text(*c.read)) + "\""),
                std::string::npos);
    } else {
      EXPECT_NE(from_text, "") << c.json;
      EXPECT_NE(from_value, "") << c.json;
    }
  }
  // A wrong name inside the object form gives the same message as the plain text form does above.
  EXPECT_EQ(read_failure<RebalanceSession>(
                R"({"id":"rb_1","template_id":"t","template_name":"n","started_at":"s","status":"complete",)"
                R"("dry_run":false,"accounts":[],"strategy":{"Limit":null}})"),
            "unknown variant `Limit`, expected `market` or `limit`");
}

TEST(SessionRecords, NonFiniteNumbersAreRefusedOnWriting) {
  auto s = read_text<RebalanceSession>(kSession);
  // JSON has no way to write infinity. The writer throws, so such a number cannot end up in a
  // stored session as something else.
  s.accounts[0].orders[0].qty_ordered = std::numeric_limits<double>::infinity();
  EXPECT_THROW(write_pretty(s), watcher::json_rules::WriteError);
}

TEST(AssetVocabulary, ClassesCashAndPar) {
  EXPECT_EQ(classify("usd"), "fiat");
  EXPECT_EQ(classify("EUR"), "fiat");
  EXPECT_EQ(classify("Dai"), "stablecoin");
  EXPECT_EQ(classify("fdusd"), "stablecoin");
  // Not among the recognised stablecoins despite its dollar-like name, so it is classed as crypto.
  EXPECT_EQ(classify("USDE"), "crypto");
  EXPECT_TRUE(is_cash_bucket("usd", "kraken"));
  // Whether a stablecoin counts as cash depends on the venue: USDT does on binance but not on
  // kraken. The class alone does not decide it.
  EXPECT_TRUE(is_cash_bucket("usdt", "binance"));
  EXPECT_FALSE(is_cash_bucket("usdt", "kraken"));
  EXPECT_FALSE(is_cash_bucket("USDC", "okx"));
  EXPECT_TRUE(at_par("usdc"));
  EXPECT_TRUE(at_par("USD"));
  EXPECT_FALSE(at_par("EUR"));  // has an exchange rate
  // The fraction is left out when the milliseconds are zero and has three digits otherwise, so 120
  // ms reads ".120". Texts of both lengths therefore occur in stored sessions.
  EXPECT_EQ(utc_text(1'700'000'000'000), "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(utc_text(1'700'000'000'120), "2023-11-14T22:13:20.120+00:00");
}

}  // namespace
}  // namespace zavro::portfolio::types
