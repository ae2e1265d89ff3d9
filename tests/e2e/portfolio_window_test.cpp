// A rebalance through the Portfolio Manager of the real zavro-helix under
// Xvfb, against two loopback venues (Binance and Bitfinex) holding the same
// account: the template is made in the manager, the core plans both
// accounts from the venues' balances and prices, a dry run sends nothing,
// and after dry run is switched off in Settings the live run sends exactly
// the orders the review showed. Each run's report is shown and its CSV
// export is written under the run's HOME, read back and checked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/app_runner.hpp"
#include "fakes/fake_binance.hpp"
#include "fakes/fake_bitfinex.hpp"
#include "lib/test_venue_hosts.hpp"
#include "platform/json_write.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::e2e {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

constexpr const char* kKeys[] = {"binance_api_key", "binance_secret_key", "bitfinex_api_key", "bitfinex_secret_key"};

std::string read_text(const stdfs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) out.push_back(part);
  return out;
}

// "a=1&b=2" as a map (the venue's order parameters carry no escapes).
std::map<std::string, std::string> query_map(const std::string& query) {
  std::map<std::string, std::string> out;
  for (const auto& pair : split(query, '&')) {
    const auto eq = pair.find('=');
    if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  return out;
}

// One order as a venue received it.
struct Received {
  std::string side;    // "BUY" / "SELL"
  std::string market;  // the venue's symbol
  std::string qty;     // the quantity text sent
  std::string type;    // the venue's order type
};

std::vector<Received> binance_orders(const fakes::FakeBinance& venue) {
  std::vector<Received> out;
  for (const auto& query : venue.placed()) {
    auto q = query_map(query);
    out.push_back({q["side"], q["symbol"], q["quantity"], q["type"]});
  }
  return out;
}

std::vector<Received> bitfinex_orders(const fakes::FakeBitfinex& venue) {
  std::vector<Received> out;
  for (const auto& body : venue.submitted()) {
    const auto j = json::parse(body);
    std::string amount = j.value("amount", "");
    const bool sell = amount.starts_with("-");
    if (sell) amount.erase(0, 1);
    out.push_back({sell ? "SELL" : "BUY", j.value("symbol", ""), amount, j.value("type", "")});
  }
  return out;
}

// The session of a run as the core stored it: the newest one listed.
json newest_session(const json& reported) {
  const auto& sessions = reported["sessions"];
  if (!sessions.is_array() || sessions.empty()) return nullptr;
  json newest = sessions[0];
  for (const auto& s : sessions)
    if (s.value("started_at", "") > newest.value("started_at", "")) newest = s;
  return newest;
}

json account_of(const json& session, const std::string& platform) {
  for (const auto& a : session["accounts"])
    if (a.value("platform", "") == platform) return a;
  return nullptr;
}

class PortfolioWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) GTEST_SKIP() << "needs a Secret Service session";
    char pattern[] = "/tmp/helix-portfolio-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    const stdfs::path data = root / "data" / "com.zavro.helix";
    stdfs::create_directories(data);
    // Dry run on to begin with; only the two loopback venues are enabled.
    std::ofstream(data / "settings.json") << R"({"onboarding_done": true, "dry_run": true, "max_order_usd": 0,
      "exchanges_enabled": {"binance": true, "bitfinex": true}})";
    artefacts = stdfs::current_path() / "artefacts";
    stdfs::create_directories(artefacts);
    vault::keychain_backend::save_key("binance_api_key", binance_account.api_key);
    vault::keychain_backend::save_key("binance_secret_key", binance_account.secret);
    vault::keychain_backend::save_key("bitfinex_api_key", bitfinex_account.api_key);
    vault::keychain_backend::save_key("bitfinex_secret_key", bitfinex_account.secret);
    keys_saved = true;
  }
  void TearDown() override {
    if (keys_saved)
      for (const char* name : kKeys) vault::keychain_backend::delete_key(name);
    std::error_code ec;
    if (!root.empty()) stdfs::remove_all(root, ec);
  }

  // One window run of the page script in `phase`, its picture in `png`.
  AppRun run_phase(const std::string& phase, const std::string& png) {
    // The phase is set by a line after the shared steps, in the prelude.
    const stdfs::path prelude = root / (phase + "-prelude.js");
    std::ofstream(prelude) << read_text(stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/page_steps.js")
                           << "\nwindow.__e2e.phase = " << json(phase).dump() << ";\n";
    return run_app({.app = HELIX_APP_PATH,
                    .script = stdfs::path(HELIX_SOURCE_DIR) / "tests/e2e/portfolio_script.js",
                    .prelude = prelude,
                    .root = root,
                    .watchdog_seconds = 180,
                    .extra_env = {std::string(lib::kTestBinanceEnv) + "=" + binance_server.base_url(),
                                  std::string(lib::kTestBitfinexEnv) + "=" + bitfinex_server.base_url(),
                                  "HELIX_E2E_SNAPSHOT=" + (artefacts / png).string()},
                    .session_bus = true});
  }

  // The CSV the report says it saved: under the run's HOME, on its Desktop.
  std::vector<std::vector<std::string>> exported(const json& reported, const json& session) {
    const stdfs::path file = root / "home" / "Desktop" / fmt::format("ZAVRO-Rebalance-{}.csv", session.value("id", ""));
    EXPECT_EQ(reported["csv"], "CSV saved: " + file.string());
    EXPECT_TRUE(stdfs::exists(file)) << file;
    std::vector<std::vector<std::string>> rows;
    for (const auto& line : split(read_text(file), '\n')) rows.push_back(split(line, ','));
    return rows;
  }

  stdfs::path root;
  stdfs::path artefacts;
  bool keys_saved = false;
  fakes::FakeServer binance_server{fakes::Scheme::http};
  const fakes::FakeBinanceAccount binance_account{};
  fakes::FakeBinance binance{binance_server, binance_account};
  fakes::FakeServer bitfinex_server{fakes::Scheme::http};
  const fakes::FakeBitfinexAccount bitfinex_account{};
  fakes::FakeBitfinex bitfinex{bitfinex_server, bitfinex_account};
};

const std::vector<std::string> kCsvHeader = {"exchange",   "action",     "asset",       "asset_type", "qty_ordered",
                                             "qty_filled", "limit_price", "fill_price", "notional_usd", "fee_usd",
                                             "status",     "submitted_at", "filled_at", "venue",       "order_ref"};

// Both venues hold 0.25 BTC at 65,000.1 and 1,000.5 of cash: 17,250.525.
// The template asks 60 % BTC, 5 % ETH, 35 % USD, so each sells
// 0.09076462 BTC ($5,899.71) and buys ETH for 5 % of the value: at
// Binance's 65,000.1 that is 0.013269, at Bitfinex's 3,500 0.246436.
// Each phase's table starts with its heading row, which has no cells.
const json kReviewRows = json::parse(R"({
  "binance": [[], ["SELL", "BTC", "0.09076462", "$5,899.71", "fee $5.90", "+34.2 → 0.0"],
              [], ["BUY", "ETH", "0.013269", "$862.49", "fee $0.86", "-5.0 → 0.0"]],
  "bitfinex": [[], ["SELL", "BTC", "0.09076462", "$5,899.71", "fee $17.70", "+34.2 → 0.0"],
               [], ["BUY", "ETH", "0.246436", "$862.53", "fee $2.59", "-5.0 → 0.0"]]
})");
// What each venue must receive, in order: sells before buys.
const std::map<std::string, std::vector<Received>> kVenueOrders = {
    {"binance", {{"SELL", "BTCUSDT", "0.09076462", "MARKET"}, {"BUY", "ETHUSDT", "0.013269", "MARKET"}}},
    {"bitfinex",
     {{"SELL", "tBTCUSD", "0.09076462", "EXCHANGE MARKET"}, {"BUY", "tETHUSD", "0.246436", "EXCHANGE MARKET"}}},
};

// A stored account's orders against what its venue received: the same
// orders in the same order, each quantity on the wire the one recorded, each
// filled in full and none resized.
void expect_sent_as_recorded(const json& account, const std::vector<Received>& received,
                             const std::string& quote_prefix, const std::string& quote_suffix) {
  const auto& orders = account["orders"];
  ASSERT_EQ(orders.size(), received.size()) << account;
  for (std::size_t i = 0; i < received.size(); ++i) {
    const auto& o = orders[i];
    EXPECT_EQ(received[i].side, o["action"]) << i;
    EXPECT_EQ(received[i].market, quote_prefix + o["symbol"].get<std::string>() + quote_suffix) << i;
    EXPECT_EQ(received[i].qty, platform::json::plain_number(o["qty_ordered"].get<double>())) << i;
    EXPECT_EQ(o["qty_filled"], o["qty_ordered"]) << i;
    EXPECT_EQ(o["status"], "filled") << o;
    EXPECT_EQ(o["scaled"], false) << o;
  }
}

TEST_F(PortfolioWindow, ATemplatePlannedForTwoVenuesRunsDryThenLiveAndExportsItsOrders) {
  // ---------------------------------------------------------------- dry run
  AppRun dry = run_phase("dry", "portfolio-dry-review.png");
  ASSERT_EQ(dry.exit_status, 0) << dry.stderr_text;
  ASSERT_TRUE(dry.step("error").is_null()) << dry.step("error") << "\n" << dry.stderr_text;
  const json review = dry.step("dry-review");
  const json dry_run = dry.step("dry-report");
  ASSERT_FALSE(review.is_null()) << dry.stderr_text;
  ASSERT_FALSE(dry_run.is_null()) << dry.stderr_text;
  EXPECT_EQ(dry.step("snapshot")["ok"], true) << dry.step("snapshot");

  // The screen and the template made in the editor.
  EXPECT_EQ(review["screen"]["sub"], "One card per enabled exchange (2 of 2 connected).");
  EXPECT_EQ(review["screen"]["cards"]["binance"]["items"], json({"BTC94.2%$16,250", "USDT5.8%$1,001"}));
  EXPECT_EQ(review["screen"]["cards"]["bitfinex"]["items"], json({"BTC94.2%$16,250", "USD5.8%$1,001"}));
  EXPECT_EQ(review["template"]["total"], "100.0%");
  EXPECT_EQ(review["template"]["legend"], "BTC 60%USD 35%ETH 5%");

  // Each account's drift from the venue's balances and prices.
  const auto& drift = review["drift"];
  EXPECT_EQ(drift["step"], "2Action Plan");
  EXPECT_EQ(drift["summary"], json({"TemplateWindow mix", "BreakdownBTC 60%USD 35%ETH 5%", "Accounts2/2"}));
  EXPECT_EQ(drift["accounts"]["binance"]["head"], "Binance$17,251");
  EXPECT_EQ(drift["accounts"]["binance"]["rows"],
            json({"AssetNowTargetDrift", "BTC94.2%→60%+34.2", "ETH0.0%→5%-5.0", "USDT5.8%→35%-29.2"}));
  EXPECT_EQ(drift["accounts"]["binance"]["foot"], "2 orders · est. fee $6.76");
  EXPECT_EQ(drift["accounts"]["bitfinex"]["head"], "Bitfinex$17,251");
  EXPECT_EQ(drift["accounts"]["bitfinex"]["rows"], json({"AssetNowTargetDrift", "BTC94.2%→60%+34.2", "ETH0.0%→5%-5.0", "USD5.8%→35%-29.2"}));
  EXPECT_EQ(drift["accounts"]["bitfinex"]["foot"], "2 orders · est. fee $20.29");

  // The review says dry run and offers only a simulation.
  const auto& shown = review["review"];
  EXPECT_EQ(shown["step"], "3Preview");
  EXPECT_EQ(shown["dryBanner"],
            "DRY RUN is ON — orders will be simulated, not sent. Toggle off in Settings → Safety to trade live.");
  EXPECT_EQ(shown["execute"], "Confirm & simulate");
  EXPECT_EQ(shown["executeDisabled"], true);
  EXPECT_EQ(shown["summary"], json({"Total value$34,501", "Accounts2", "Orders4", "Est. fees$27.05"}));
  for (const auto& [venue, rows] : kReviewRows.items()) {
    EXPECT_EQ(shown["plans"][venue]["rows"], rows) << venue;
    EXPECT_EQ(shown["plans"][venue]["divider"], "Sells settle → $5,900 freed — buys submit") << venue;
  }

  // Nothing reached a venue, and the report and the session say dry run.
  EXPECT_TRUE(binance.placed().empty());
  EXPECT_TRUE(bitfinex.submitted().empty());
  const json dry_session = newest_session(dry_run);
  ASSERT_FALSE(dry_session.is_null()) << dry_run;
  EXPECT_EQ(dry_session["dry_run"], true);
  EXPECT_EQ(dry_session["status"], "complete");
  EXPECT_EQ(dry_session["template_name"], "Window mix");
  EXPECT_EQ(dry_run["shown"]["title"], "Rebalance complete");
  EXPECT_EQ(dry_run["shown"]["dryTag"], "DRY RUN");
  for (const auto& account : dry_session["accounts"])
    for (const auto& o : account["orders"]) {
      EXPECT_EQ(o["exchange_order_id"], "DRYRUN") << o;
      EXPECT_EQ(o["status"], "filled") << o;
    }
  const auto dry_csv = exported(dry_run, dry_session);
  ASSERT_EQ(dry_csv.size(), 5u);
  EXPECT_EQ(dry_csv[0], kCsvHeader);
  for (std::size_t i = 1; i < dry_csv.size(); ++i) {
    ASSERT_EQ(dry_csv[i].size(), kCsvHeader.size()) << i;
    EXPECT_EQ(dry_csv[i][14], "DRYRUN") << i;
  }

  // ---------------------------------------------------------------- live run
  AppRun live = run_phase("live", "portfolio-live-report.png");
  ASSERT_EQ(live.exit_status, 0) << live.stderr_text;
  ASSERT_TRUE(live.step("error").is_null()) << live.step("error") << "\n" << live.stderr_text;
  const json live_review = live.step("live-review");
  const json live_run = live.step("live-report");
  ASSERT_FALSE(live_review.is_null()) << live.stderr_text;
  ASSERT_FALSE(live_run.is_null()) << live.stderr_text;
  EXPECT_EQ(live.step("snapshot")["ok"], true) << live.step("snapshot");

  // Settings → Safety switched dry run off.
  EXPECT_EQ(live_review["settings"]["before"], "true");
  EXPECT_EQ(live_review["settings"]["after"], "false");
  EXPECT_EQ(live_review["settings"]["alert"], "LIVE TRADING ENABLED");
  // The same plan, now offered for real.
  EXPECT_TRUE(live_review["review"]["dryBanner"].is_null()) << live_review["review"];
  EXPECT_EQ(live_review["review"]["execute"], "Confirm & execute");
  EXPECT_EQ(live_review["review"]["plans"]["binance"]["rows"], kReviewRows["binance"]);
  EXPECT_EQ(live_review["review"]["plans"]["bitfinex"]["rows"], kReviewRows["bitfinex"]);

  // Each venue received the orders of the review, sells first, as market
  // orders, and every one was signed as the venue checks it.
  const auto at_binance = binance_orders(binance);
  const auto at_bitfinex = bitfinex_orders(bitfinex);
  EXPECT_TRUE(binance.rejections().empty()) << binance.rejections()[0];
  EXPECT_TRUE(bitfinex.rejections().empty()) << bitfinex.rejections()[0];
  for (const auto& [venue, got] :
       std::map<std::string, std::vector<Received>>{{"binance", at_binance}, {"bitfinex", at_bitfinex}}) {
    const auto& want = kVenueOrders.at(venue);
    ASSERT_EQ(got.size(), want.size()) << venue;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].side, want[i].side) << venue << i;
      EXPECT_EQ(got[i].market, want[i].market) << venue << i;
      EXPECT_EQ(got[i].qty, want[i].qty) << venue << i;
      EXPECT_EQ(got[i].type, want[i].type) << venue << i;
      // The review shows the quantity the venue was sent, digit for digit.
      // Row 2i+1: each order row follows its phase heading.
      EXPECT_EQ(got[i].qty, kReviewRows[venue][2 * i + 1][2]) << venue << i;
    }
  }

  // The session the core stored is what the venues received, each order
  // followed to its fill by the venue's own id.
  const json session = newest_session(live_run);
  ASSERT_FALSE(session.is_null()) << live_run;
  EXPECT_NE(session["id"], dry_session["id"]);
  EXPECT_EQ(session["dry_run"], false);
  EXPECT_EQ(session["status"], "complete");
  const json at_b = account_of(session, "binance");
  const json at_f = account_of(session, "bitfinex");
  ASSERT_FALSE(at_b.is_null() || at_f.is_null()) << session;
  expect_sent_as_recorded(at_b, at_binance, "", "USDT");
  expect_sent_as_recorded(at_f, at_bitfinex, "t", "USD");
  EXPECT_EQ(at_b["orders"][0]["exchange_order_id"], "BTCUSDT:28");
  EXPECT_EQ(at_b["orders"][1]["exchange_order_id"], "ETHUSDT:29");
  EXPECT_EQ(at_f["orders"][0]["exchange_order_id"], "1747566428");
  EXPECT_EQ(at_f["orders"][1]["exchange_order_id"], "1747566429");

  // The report: everything filled, each account back on its targets.
  const auto& report = live_run["shown"];
  EXPECT_EQ(live_run["live"]["status"], "Executing…");
  EXPECT_EQ(report["step"], "5Report");
  EXPECT_EQ(report["title"], "Rebalance complete");
  EXPECT_TRUE(report["dryTag"].is_null());
  // Binance's cash is USDT: the template's USD is that USDT.
  EXPECT_EQ(report["summary"], json({"Value rebalanced$34,501", "Filled4", "Total fees$0.00", "Max residual drift0.00%"}));
  EXPECT_EQ(report["accounts"]["binance"]["head"], json({"Binance", "Complete", "2 filled"}));
  EXPECT_EQ(report["accounts"]["binance"]["residual"],
            json({{"BTC", "60.0% / 60%", "0.00"}, {"USDT", "35.0% / 35%", "0.00"}, {"ETH", "5.0% / 5%", "0.00"}}));
  EXPECT_EQ(report["accounts"]["bitfinex"]["head"], json({"Bitfinex", "Complete", "2 filled"}));
  EXPECT_EQ(report["accounts"]["bitfinex"]["residual"],
            json({{"BTC", "60.0% / 60%", "0.00"}, {"USD", "35.0% / 35%", "0.00"}, {"ETH", "5.0% / 5%", "0.00"}}));
  std::vector<std::string> fills;
  for (const auto& o : report["outcomes"])
    fills.push_back(fmt::format("{} {} {} {}", o["action"].get<std::string>(), o["symbol"].get<std::string>(),
                                o["fill"].get<std::string>(), o["status"].get<std::string>()));
  EXPECT_EQ(fills, (std::vector<std::string>{"SELL BTC 0.09076462 / 0.09076462 @ 65000.1 Filled",
                                             "BUY ETH 0.013269 / 0.013269 @ 65000.1 Filled",
                                             "SELL BTC 0.09076462 / 0.09076462 @ 65000.1 Filled",
                                             "BUY ETH 0.246436 / 0.246436 @ 3500 Filled"}));
  const stdfs::path log = root / "home" / "zavro" / "logs" / fmt::format("rebalance-{}.log", session.value("id", ""));
  EXPECT_EQ(report["logPath"], "Log file: " + log.string());
  EXPECT_EQ(report["log"], read_text(log));

  // The export: one line per order of the session, in its order, with the
  // quantities sent and the venue's ids.
  const auto csv = exported(live_run, session);
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(csv[0], kCsvHeader);
  std::size_t line = 1;
  for (const auto* account : {&at_b, &at_f}) {
    for (const auto& o : (*account)["orders"]) {
      ASSERT_LT(line, csv.size());
      const auto& row = csv[line++];
      ASSERT_EQ(row.size(), kCsvHeader.size()) << line;
      EXPECT_EQ(row[0], (*account)["platform"]);
      EXPECT_EQ(row[1], o["action"]);
      EXPECT_EQ(row[2], o["symbol"]);
      EXPECT_EQ(row[3], "crypto");
      EXPECT_EQ(row[4], platform::json::plain_number(o["qty_ordered"].get<double>()));
      EXPECT_EQ(row[5], platform::json::plain_number(o["qty_filled"].get<double>()));
      EXPECT_EQ(row[7], platform::json::plain_number(o["fill_price"].get<double>()));
      EXPECT_EQ(row[10], "filled");
      EXPECT_EQ(row[11], o["submitted_at"]);
      EXPECT_EQ(row[12], o["filled_at"]);
      EXPECT_EQ(row[13], "");
      EXPECT_EQ(row[14], o["exchange_order_id"]);
    }
  }
  EXPECT_EQ(csv[1][4], "0.09076462");
  EXPECT_EQ(csv[2][14], "ETHUSDT:29");
  EXPECT_EQ(csv[4][4], "0.246436");
  EXPECT_EQ(csv[4][7], "3500");
}

}  // namespace
}  // namespace zavro::e2e
