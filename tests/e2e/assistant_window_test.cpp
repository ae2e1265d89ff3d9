// The assistant column of the real zavro-helix under Xvfb, through the real
// core: the Claude client talks to a loopback Anthropic fake, the venue is
// the loopback Binance fake, the inline chart's candles come from the
// loopback sFOX chart-data fake. The user asks about BTC (a tool round reads
// the price and shows the chart), then asks for a limit buy; the model
// proposes it with a chart of the order line, YES places it on the venue,
// and Reports → Open lists it. Dry run is off: the order is live, on the
// loopback fake only.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/app_runner.hpp"
#include "fakes/fake_binance.hpp"
#include "fakes/fake_providers.hpp"
#include "fakes/fake_sfox.hpp"
#include "lib/test_venue_hosts.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::e2e {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using fakes::FakeAnthropic;

constexpr const char* kQuestion = "How is BTC doing on Binance?";
constexpr const char* kOrderRequest = "Buy 0.002 BTC at $64,000 on Binance.";
// What the column's YES button sends.
constexpr const char* kYes = "Yes, place the order.";

constexpr const char* kAnswer =
    "### BTC on Binance\n\n"
    "**BTC** trades at **$65,000.10**, up *1.56%* on the day.\n\n"
    "| Range | Price |\n|---|---|\n| 24h high | $66,000.00 |\n| 24h low | $63,000.50 |\n\n"
    "- Bid $64,999.90\n- Ask $65,000.20";
constexpr const char* kProposal =
    "A **limit buy** of 0.002 BTC at $64,000 on Binance, below the market.\n\nShall I place it?";
constexpr const char* kPlaced = "Done: the limit buy is **open** on Binance.";

const json kChartOrder = {{"side", "buy"}, {"price", 64000}, {"quantity", 0.002}, {"currency_pair", "btcusd"}};
const json kOrder = {{"platform", "binance"}, {"side", "buy"},       {"currency_pair", "BTCUSDT"},
                     {"quantity", 0.002},     {"price", 64000},      {"order_type", "limit"}};

const json kSequence = {{"platform", "binance"},
                        {"orders", json::array({json{{"side", "buy"}, {"currency_pair", "BTCUSDT"}, {"quantity", 0.001}},
                                                json{{"side", "sell"}, {"currency_pair", "ETHUSDT"}, {"quantity", 0.01},
                                                     {"order_type", "limit"}, {"price", 4000}}})}};
const json kDipBuyer = {{"name", "Dip buyer"},          {"trigger_asset", "btcusd"},     {"trigger_condition", "price_below"},
                        {"trigger_value", 50000},       {"action_type", "place_order"},  {"action_side", "buy"},
                        {"action_currency_pair", "BTCUSDT"}, {"action_quantity", 0.001}, {"one_shot", true},
                        {"platform", "binance"}};
const json kAskedOrder = {{"platform", "binance"}, {"side", "sell"},  {"currency_pair", "BTCUSDT"},
                          {"quantity", 0.001},     {"price", 70000},  {"order_type", "limit"}};
constexpr std::size_t kRounds = 11;

// The model's side of the conversation, round by round: each turn opens
// with a tool round and ends with its text.
std::vector<fakes::Reply> conversation() {
  return {
      FakeAnthropic::tool_use({{"toolu_01", "get_price", {{"pair", "BTCUSDT"}, {"platform", "binance"}}},
                               {"toolu_02", "show_chart", {{"pair", "btcusd"}, {"timeframe", "1W"}, {"current_price", 65000.1}}}}),
      FakeAnthropic::text(kAnswer),
      // The order is tried before it is proposed: the core refuses it
      // unconfirmed and keeps it as what the user's YES may place.
      FakeAnthropic::tool_use({{"toolu_03",
                                "show_chart",
                                {{"pair", "btcusd"}, {"timeframe", "1W"}, {"current_price", 65000.1}, {"pending_order", kChartOrder}}},
                               {"toolu_03b", "place_order", kOrder}}),
      FakeAnthropic::text(kProposal),
      FakeAnthropic::tool_use({{"toolu_04", "place_order", kOrder}}),
      FakeAnthropic::text(kPlaced),
      // A sequence, a cancel and a staged rule, proposed together; the user
      // presses CANCEL.
      FakeAnthropic::tool_use({{"toolu_05", "place_order_sequence", kSequence},
                               {"toolu_06", "cancel_order", {{"order_id", "28"}, {"platform", "binance"}}},
                               {"toolu_07", "save_rule", kDipBuyer}}),
      FakeAnthropic::text("Here is the plan.\n\nShall I place it?"),
      FakeAnthropic::text("Cancelled: nothing was placed."),
      // The model asks in words before calling, as its prompt says; after
      // the user's YES it calls, and the core shows the call first.
      FakeAnthropic::text("A limit sell of 0.001 BTC at $70,000 on Binance.\n\nShall I place it?"),
      FakeAnthropic::tool_use({{"toolu_08", "place_order", kAskedOrder}}),
  };
}

// Two days of hourly candles ending at the current hour, a gentle swing
// around 65,000, in the chart-data service's own shape.
json hourly_candles() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const long long last = now / 3600 * 3600;
  json rows = json::array();
  double close = 64200;
  for (int i = 47; i >= 0; --i) {
    const int n = 47 - i;
    const double open = close;
    close = 64200 + 700 * std::sin(n / 6.0) + 18.0 * n;
    const auto price = [](double v) { return std::to_string(std::lround(v)); };
    rows.push_back({{"open_price", price(open)},
                    {"high_price", price(std::max(open, close) + 90)},
                    {"low_price", price(std::min(open, close) - 80)},
                    {"close_price", price(close)},
                    {"volume", "3.5"},
                    {"start_time", last - 3600LL * i}});
  }
  return rows;
}

// The query text of a placed order without its time and signature, which
// change with every run.
std::string stable_query(const std::string& query) {
  std::string out;
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    if (!part.starts_with("timestamp=") && !part.starts_with("signature=") && !part.starts_with("recvWindow=")) {
      if (!out.empty()) out += '&';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

class AssistantWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The provider's and the venue's keys live in the keychain.
    if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) return;
    char pattern[] = "/tmp/helix-assistant-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const stdfs::path data = root_ / "data" / "com.zavro.helix";
    stdfs::create_directories(data);
    // Live trading, on the loopback venue only.
    std::ofstream(data / "settings.json")
        << R"({"onboarding_done": true, "dry_run": false, "exchanges_enabled": {"binance": true}})";
    stdfs::create_directories(artefacts());
    for (const char* png :
         {"assistant-window-answer.png", "assistant-window-reports.png", "assistant-window-cards.png"})
      stdfs::remove(artefacts() / png);

    server_ = new fakes::FakeServer(fakes::Scheme::http);
    // The price read is slow enough for its progress label to be seen.
    const fakes::FakeBinanceAccount venue{.ticker_delay = std::chrono::milliseconds(700)};
    binance_ = new fakes::FakeBinance(*server_, venue);
    provider_server_ = new fakes::FakeServer(fakes::Scheme::http);
    claude_ = new FakeAnthropic(*provider_server_);
    claude_->script(conversation());
    chart_server_ = new fakes::FakeServer(fakes::Scheme::http);
    sfox_ = new fakes::FakeSFox(*chart_server_, {});
    sfox_->set_candles(hourly_candles());

    vault::keychain_backend::save_key("binance_api_key", venue.api_key);
    vault::keychain_backend::save_key("binance_secret_key", venue.secret);
    vault::keychain_backend::save_key("claude", FakeAnthropic::kDefaultKey);
    run_ = new AppRun(run_app({.app = HELIX_APP_PATH,
                               .script = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/assistant_script.js",
                               .prelude = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/page_steps.js",
                               .root = root_,
                               .watchdog_seconds = 180,
                               // Money is written in the user's locale: one with grouping.
                               .extra_env = {"LANG=en_US.UTF-8", std::string(lib::kTestBinanceEnv) + "=" + server_->base_url(),
                                             std::string(lib::kTestAnthropicEnv) + "=" + provider_server_->base_url(),
                                             std::string(lib::kTestSfoxEnv) + "=" + chart_server_->base_url(),
                                             "HELIX_E2E_SNAPSHOT=" + (artefacts() / "assistant-window.png").string()},
                               .session_bus = true}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete sfox_;
    delete chart_server_;
    delete claude_;
    delete provider_server_;
    delete binance_;
    delete server_;
    run_ = nullptr;
    if (root_.empty()) return;
    for (const char* name : {"binance_api_key", "binance_secret_key", "claude"}) vault::keychain_backend::delete_key(name);
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }

  void SetUp() override {
    if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) GTEST_SKIP() << "needs a Secret Service session";
    ASSERT_NE(run_, nullptr);
    ASSERT_EQ(run_->exit_status, 0) << run_->stderr_text;
    ASSERT_TRUE(run_->step("error").is_null()) << run_->step("error") << "\n" << run_->stderr_text;
  }

  static stdfs::path artefacts() { return stdfs::current_path() / "artefacts"; }
  static const json& call(std::size_t round) { return calls().at(round).body; }
  static const std::vector<fakes::ProviderCall>& calls() {
    static const auto all = claude_->received();
    return all;
  }

  static inline stdfs::path root_;
  static inline fakes::FakeServer* server_ = nullptr;
  static inline fakes::FakeBinance* binance_ = nullptr;
  static inline fakes::FakeServer* provider_server_ = nullptr;
  static inline FakeAnthropic* claude_ = nullptr;
  static inline fakes::FakeServer* chart_server_ = nullptr;
  static inline fakes::FakeSFox* sfox_ = nullptr;
  static inline AppRun* run_ = nullptr;
};

TEST_F(AssistantWindow, TheAnswerShowsTheProgressLabelsThenRendersAsMarkdownWithItsChart) {
  const json answer = run_->step("answer");
  ASSERT_FALSE(answer.is_null()) << run_->stderr_text;
  // What the core said it was doing, in order, and what the busy row showed.
  EXPECT_EQ(answer["events"], json::parse(R"([
    {"stage": "thinking"},
    {"stage": "tool", "tool": "get_price", "label": "Checking prices…"},
    {"stage": "tool", "tool": "show_chart", "label": "Building chart…"},
    {"stage": "thinking"}])"))
      << answer;
  ASSERT_FALSE(answer["labels"].empty()) << answer;
  EXPECT_EQ(answer["labels"][0], "Thinking…") << answer;
  EXPECT_NE(std::find(answer["labels"].begin(), answer["labels"].end(), "Checking prices…"), answer["labels"].end())
      << answer;
  const json& reply = answer["reply"];
  EXPECT_EQ(reply["meta"], "Claude") << reply;
  EXPECT_EQ(reply["heading"], "BTC on Binance") << reply;
  EXPECT_EQ(reply["strong"], json::array({"BTC", "$65,000.10"})) << reply;
  EXPECT_EQ(reply["em"], json::array({"1.56%"})) << reply;
  EXPECT_EQ(reply["cells"], json::parse(R"([["Range", "Price"], ["24h high", "$66,000.00"], ["24h low", "$63,000.50"]])"))
      << reply;
  EXPECT_EQ(reply["items"], json::array({"Bid $64,999.90", "Ask $65,000.20"})) << reply;
  // The markdown became elements; none of its marks is left as text.
  EXPECT_EQ(reply["text"].get<std::string>().find_first_of("*#|"), std::string::npos) << reply;
  // The chart of the show_chart call, drawn from the chart-data fake's candles.
  EXPECT_EQ(answer["chart"]["label"], "BTC/USD") << answer;
  EXPECT_EQ(answer["chart"]["last"], "$" + hourly_candles().back()["close_price"].get<std::string>() + ".00") << answer;
  EXPECT_GT(answer["chart"]["painted"].get<int>(), 1000) << answer;
  EXPECT_EQ(answer["errors"], json::array()) << answer;
  EXPECT_TRUE(run_->step("snapshot-answer")["ok"].get<bool>()) << run_->step("snapshot-answer");
  EXPECT_TRUE(stdfs::exists(artefacts() / "assistant-window-answer.png"));
  // The chart asked the public chart-data service, with no credential.
  EXPECT_TRUE(sfox_->rejections().empty());
  bool asked_chart = false;
  for (const auto& r : chart_server_->requests())
    if (r.path == "/candlesticks" && r.query.count("pair") && r.query.at("pair") == "btcusd") asked_chart = true;
  EXPECT_TRUE(asked_chart);
}

TEST_F(AssistantWindow, TheProviderSawTheQuestionThenTheToolResultsFromTheVenue) {
  ASSERT_EQ(calls().size(), kRounds) << run_->stderr_text;
  EXPECT_TRUE(claude_->rejections().empty());
  const json& first = call(0)["messages"];
  ASSERT_EQ(first.size(), 1u) << first;
  EXPECT_EQ(first[0]["content"], kQuestion);
  // Round two carries the results of both calls: the fake's ticker price and
  // the chart the reply shows.
  const json& results = call(1)["messages"].back()["content"];
  ASSERT_EQ(results.size(), 2u) << results;
  EXPECT_EQ(results[0]["tool_use_id"], "toolu_01");
  const json price = json::parse(results[0]["content"].get<std::string>());
  EXPECT_DOUBLE_EQ(price["last"].get<double>(), 65000.1) << price;
  EXPECT_DOUBLE_EQ(price["bid"].get<double>(), 64999.9) << price;
  EXPECT_EQ(results[1]["tool_use_id"], "toolu_02");
  EXPECT_EQ(json::parse(results[1]["content"].get<std::string>())["label"], "BTC/USD");
}

TEST_F(AssistantWindow, YesPlacesExactlyTheProposedOrderOnTheVenue) {
  const json proposal = run_->step("proposal");
  ASSERT_FALSE(proposal.is_null()) << run_->stderr_text;
  // The question became the two buttons; its line is gone from the text.
  EXPECT_EQ(proposal["text"], "A limit buy of 0.002 BTC at $64,000 on Binance, below the market.") << proposal;
  EXPECT_EQ(proposal["buttons"], json::array({"YES", "CANCEL"})) << proposal;
  // Under the text, the core's card of the call itself (the order drawn on
  // the chart is the same order, shown once).
  EXPECT_EQ(proposal["cards"], json::parse(R"j([{"tool": "place_order", "heading": "This will place on Binance:",
                                                   "lines": ["BUY 0.002 BTCUSDT, limit at 64000"]}])j"))
      << proposal;
  EXPECT_EQ(proposal["chart"]["label"], "BTC/USD") << proposal;
  EXPECT_EQ(proposal["placedBeforeYes"], json::array()) << proposal;

  // Nothing went to the venue before YES; then exactly the proposed order.
  const auto placed = binance_->placed();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(stable_query(placed[0]), "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.002&timeInForce=GTC&price=64000");
  EXPECT_TRUE(binance_->rejections().empty());
  ASSERT_EQ(calls().size(), kRounds) << run_->stderr_text;
  // YES sent its text with the turns before it.
  const json& turn = call(4)["messages"];
  ASSERT_EQ(turn.size(), 5u) << turn;
  EXPECT_EQ(turn[0]["content"], kQuestion);
  EXPECT_EQ(turn[1]["content"], kAnswer);
  EXPECT_EQ(turn[2]["content"], kOrderRequest);
  EXPECT_EQ(turn[3]["content"], kProposal);
  EXPECT_EQ(turn[4]["content"], kYes);
  // The venue's answer went back to the model.
  const json result = json::parse(call(5)["messages"].back()["content"][0]["content"].get<std::string>());
  EXPECT_EQ(result["orderId"], 28) << result;
  EXPECT_EQ(result["status"], "NEW") << result;

  const json done = run_->step("placed");
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["text"], "Done: the limit buy is open on Binance.") << done;
  EXPECT_EQ(done["events"], json::parse(R"([
    {"stage": "thinking"},
    {"stage": "tool", "tool": "place_order", "label": "Placing order…"},
    {"stage": "thinking"}])"))
      << done;
  const json activity = run_->step("activity");
  ASSERT_FALSE(activity.is_null()) << run_->stderr_text;
  EXPECT_EQ(activity["entries"], json::parse(R"j([["Order placed (chat)", "BUY 0.002 BTCUSDT"]])j")) << activity;
}

TEST_F(AssistantWindow, ThePlacedOrderIsListedUnderReportsOpen) {
  const json reports = run_->step("reports");
  ASSERT_FALSE(reports.is_null()) << run_->stderr_text;
  EXPECT_EQ(reports["subtitle"], "Open orders across all enabled exchanges") << reports;
  EXPECT_EQ(reports["tab"], "Open Orders1") << reports;
  EXPECT_EQ(reports["head"], json::array({"Source ▾", "Side ▾", "Pair ▾", "Quantity ▾", "Price ▾", "Filled ▾", "Status ▾", ""}))
      << reports;
  ASSERT_EQ(reports["rows"].size(), 1u) << reports;
  EXPECT_EQ(reports["rows"][0], json::array({"binance", "BUY", "BTCUSDT", "0.002000", "$64,000.00", "—", "NEW", "Cancel"}))
      << reports;
  // The venue lists it open.
  const auto open = binance_->open_orders();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["orderId"], 28);
  EXPECT_TRUE(run_->step("snapshot-reports")["ok"].get<bool>()) << run_->step("snapshot-reports");
  EXPECT_TRUE(stdfs::exists(artefacts() / "assistant-window-reports.png"));
  EXPECT_EQ(run_->step("refused-names")["refused"], json::array({"snapshot name refused", "snapshot name refused",
                                                                  "snapshot name refused", "snapshot name refused"}))
      << run_->step("refused-names");
}

TEST_F(AssistantWindow, ASequenceACancelAndAStagedRuleShowAsTheCoresCards) {
  const json step = run_->step("cards");
  ASSERT_FALSE(step.is_null()) << run_->stderr_text;
  EXPECT_EQ(step["buttons"], json::array({"YES", "CANCEL"})) << step;
  ASSERT_EQ(step["cards"].size(), 3u) << step;
  EXPECT_EQ(step["cards"][0], json::parse(R"j({"tool": "place_order_sequence",
    "heading": "This will place on Binance, one after another:",
    "lines": ["1. BUY 0.001 BTCUSDT at market", "2. SELL 0.01 ETHUSDT, limit at 4000"]})j"))
      << step;
  EXPECT_EQ(step["cards"][1], json::parse(R"j({"tool": "cancel_order", "heading": "This will cancel on Binance:",
    "lines": ["order 28 (BTCUSDT)"]})j"))
      << step;
  const json& arming = step["cards"][2];
  EXPECT_EQ(arming["tool"], "arm_rule") << step;
  EXPECT_EQ(arming["heading"], "This will arm the rule:") << step;
  ASSERT_EQ(arming["lines"].size(), 5u) << step;
  EXPECT_TRUE(arming["lines"][0].get<std::string>().starts_with("\"Dip buyer\" (rule_")) << step;
  // The rule as the store keeps it (the pair lower-cased by the rule tool).
  EXPECT_EQ(json(std::vector<json>(arming["lines"].begin() + 1, arming["lines"].end())),
            json::array({"Trigger: btcusd price below 50000", "Action: BUY 0.001 btcusdt at market", "Venue: Binance",
                         "One-shot: fires once, then stops"}))
      << step;
  // CANCEL let none of them through: one placement, the first order's.
  EXPECT_EQ(binance_->placed().size(), 1u);
  ASSERT_EQ(calls().size(), kRounds) << run_->stderr_text;
}

TEST_F(AssistantWindow, AYesToAQuestionInWordsBringsTheCallBackAsACard) {
  const json step = run_->step("ask-first");
  ASSERT_FALSE(step.is_null()) << run_->stderr_text;
  EXPECT_EQ(step["askedCards"], json::array()) << step;
  EXPECT_EQ(step["text"], "Before anything is done, please check exactly what this will do below.") << step;
  EXPECT_EQ(step["cards"], json::parse(R"j([{"tool": "place_order", "heading": "This will place on Binance:",
                                             "lines": ["SELL 0.001 BTCUSDT, limit at 70000"]}])j"))
      << step;
  EXPECT_EQ(step["buttons"], json::array({"YES", "CANCEL"})) << step;
  // Nothing was sent: the only order on the venue is the first one.
  EXPECT_EQ(binance_->placed().size(), 1u);
  EXPECT_EQ(step["open"].size(), 1u) << step;
  // The core answered at once: the model was not asked again after its call.
  ASSERT_EQ(calls().size(), kRounds) << run_->stderr_text;
  EXPECT_TRUE(run_->step("snapshot-cards")["ok"].get<bool>()) << run_->step("snapshot-cards");
}

}  // namespace
}  // namespace zavro::e2e
