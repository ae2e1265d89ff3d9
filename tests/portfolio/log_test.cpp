// The session log's folder and lines, the CSV of a run, and the two
// commands that read them back from ids the page sends.

#include <fstream>

#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "commands/portfolio.hpp"
#include "portfolio/log.hpp"
#include "portfolio/portfolio_fixture.hpp"

namespace zavro::portfolio {
namespace {

namespace cmd = commands::portfolio;
using namespace types;

// Reads the expected text in binary mode so the comparison is byte for byte. A file that cannot be
// opened gives an empty string, so a wrong name shows up as a failed comparison and not as an
// exception.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(HELIX_SOURCE_DIR) + "/tests/portfolio/golden/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Restores one environment variable when the test ends.
class EnvVar {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
  // string literals. The old value is copied, because a later setenv may invalidate what getenv
  // returned.
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  // tzset runs after the variable is put back because the C library keeps its own time zone state.
  // Without it, later tests could go on using a zone set through TZ here.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
    ::tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SessionLogFolder, HomeThenUserProfileThenHere) {
  // Both guards are created before the first setenv, so that they capture the values the process
  // came with.
  EnvVar home("HOME");
  EnvVar profile("USERPROFILE");
  ::setenv("HOME", "/h", 1);
  ::setenv("USERPROFILE", "/p", 1);
  EXPECT_EQ(log::log_dir(), std::filesystem::path("/h/zavro/logs"));
  ::setenv("HOME", "", 1);
  // Joining onto an empty base adds no separator, which leaves the relative "zavro/logs". Path
  // equality is lexical, so this differs from the "./zavro/logs" expected when neither variable is
  // set.
  EXPECT_EQ(log::log_dir(), std::filesystem::path("zavro/logs"));  // set, though empty
  ::unsetenv("HOME");
  EXPECT_EQ(log::log_dir(), std::filesystem::path("/p/zavro/logs"));
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(log::log_dir(), std::filesystem::path("./zavro/logs"));
}

TEST(SessionLogLines, LocalTimeTagUpperCased) {
  EnvVar tz("TZ");
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // 2026-12-17 09:05:00 UTC.
  EXPECT_EQ(log::line_text(1'797'498'300'000, "kraken", "account complete"), "09:05:00  [KRAKEN]  account complete\n");
  // The 999 milliseconds are dropped, not rounded up to 09:05:01. The one letter "ß" becomes "SS",
  // so the upper-cased tag can be longer than its source.
  EXPECT_EQ(log::line_text(1'797'498'300'999, "straße", "x"), "09:05:00  [STRASSE]  x\n");
}

TEST(SessionIds, OnlyTheFormTheStoreMakes) {
  for (const char* good : {"rb_1", "rb_1797498300000"}) EXPECT_TRUE(log::is_session_id(good)) << good;
  // The form is strict because an id becomes part of a file name: a lower-case "rb_" and then
  // digits only, with no sign and no path pieces. The last case has 21 digits, more than a 64-bit
  // integer can hold.
  for (const char* bad : {"", "rb_", "rb_12a", "../rb_1", "rb_1/../../x", "RB_1", "rb_-1", "rb_123456789012345678901"})
    EXPECT_FALSE(log::is_session_id(bad)) << bad;
}

OrderRecord record(std::string action, std::string symbol, double qty, double notional, double limit) {
  OrderRecord r;
  r.action = std::move(action);
  r.symbol = std::move(symbol);
  r.asset_type = "crypto";
  r.qty_ordered = qty;
  r.notional_usd = notional;
  r.limit_price = limit;
  return r;
}

// One session that covers the branches of the CSV: an order with its optional members set, a
// failed one with them unset, a tiny amount, an account without orders, and text that needs
// quoting. The golden file depends on these values and their order, so change both together.
RebalanceSession exported() {
  RebalanceSession s;
  s.id = "rb_42";
  s.started_at = "2026-12-17T00:44:13+00:00";
  s.status = "partial";
  AccountResult kraken;
  kraken.platform = "kraken";
  auto sell = record("SELL", "BTC", 0.5, 15000, 30000);
  sell.fill_price = 30010.5;
  sell.qty_filled = 0.5;
  sell.fee_usd = 39;
  sell.exchange_order_id = "OABC-1";
  sell.submitted_at = "2026-12-17T00:44:13.120+00:00";
  sell.filled_at = "2026-12-17T00:44:15+00:00";
  sell.status = "filled";
  auto buy = record("BUY", "ETH", 2, 4020, 2010);
  buy.status = "failed";
  // The notional 1e-11 is 1e-10 times 0.1, small enough to show how tiny numbers are written. Its
  // filled quantity is an explicit zero, unlike the failed buy above, where it is unset.
  auto dust = record("BUY", "DOGE", 1e-10, 1e-11, 0.1);
  dust.qty_filled = 0;
  dust.status = "skipped";
  kraken.orders = {sell, buy, dust};
  AccountResult empty;
  empty.platform = "coinbase";
  AccountResult odd;
  odd.platform = "okx";
  // Commas in the symbol and the order id, and quotes in the status, would break the columns if
  // they were written as they are.
  auto quoted = record("BUY", "A,B", 1, 1, 1);
  quoted.fill_price = 1;
  quoted.qty_filled = 1;
  quoted.fee_usd = 0;
  quoted.exchange_order_id = "id,1";
  quoted.status = "said \"no\"";
  odd.orders = {quoted};
  s.accounts = {kraken, empty, odd};
  return s;
}

TEST(SessionCsv, Golden) {
  EXPECT_EQ(log::session_csv(exported()), golden("rebalance.csv"));
  RebalanceSession none;
  // A session without accounts still produces text, so an export is not an empty file.
  EXPECT_EQ(log::session_csv(none).size(), 146u);
}

class LogCommands : public test::PortfolioTest {};

TEST_F(LogCommands, ReadsTheLogOfTheIdNeverAStoredPath) {
  auto s = exported();
  const auto outside = t.dir / "secret.txt";
  write(outside, "not a log");
  // The stored path points at a file outside the log folder. The command must build the path from
  // the id, or the text of that file would appear in the answer.
  s.log_path = outside.string();
  store::save_session(t.app, s);
  log::SessionLog log("rb_42");
  log.line("system", "session rb_42 started (dry_run=true, strategy=Market)");
  log.line("kraken", "account partial");
  const auto text = cmd::read_rebalance_log(t.app, "rb_42");
  EXPECT_NE(text.find("  [SYSTEM]  session rb_42 started"), std::string::npos);
  EXPECT_NE(text.find("  [KRAKEN]  account partial\n"), std::string::npos);
  EXPECT_EQ(text.find("not a log"), std::string::npos);

  auto reply = test::call(t.app, "read_rebalance_log", {{"sessionId", "../../secret"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Session not found.");
  // Only rb_42 was saved as a session. For a well-formed id without a log, the answer is the
  // system's file error and not "Session not found.", which is kept here for a malformed id.
  reply = test::call(t.app, "read_rebalance_log", {{"sessionId", "rb_7"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.value.get<std::string>().find("No such file or directory"), std::string::npos);
  // The bytes 0xFF and 0xFE cannot occur in UTF-8, so reading must fail and not pass broken text
  // to the page. The write helper creates no folder; it counts on the one the log lines above went
  // to.
  write(log::log_dir() / "rebalance-rb_8.log", "\xff\xfe");
  reply = test::call(t.app, "read_rebalance_log", {{"sessionId", "rb_8"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.value.get<std::string>().find("valid UTF-8"), std::string::npos);
}

TEST_F(LogCommands, ExportWritesTheDesktopFileAndReplacesIt) {
  auto s = exported();
  store::save_session(t.app, s);
  auto reply = test::call(t.app, "export_rebalance_csv", {{"sessionId", "rb_42"}});
  ASSERT_TRUE(reply.ok) << reply.value;
  const auto path = t.dir / "Desktop" / "ZAVRO-Rebalance-rb_42.csv";
  EXPECT_EQ(reply.value, path.string());
  EXPECT_EQ(read(path), golden("rebalance.csv"));
  // Dropping two of the three accounts makes the second export shorter, so leftovers of the first
  // would show. The single folder entry then rules out a numbered copy or a temporary file left
  // beside it.
  s.accounts.resize(1);
  store::save_session(t.app, s);
  cmd::export_rebalance_csv(t.app, "rb_42");
  EXPECT_EQ(read(path), log::session_csv(s));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.dir / "Desktop"), {}), 1);

  // The first id is well formed but not stored, and the other two carry path pieces. All three get
  // the same answer, since the export needs the stored session.
  for (const char* id : {"rb_43", "../rb_42", "rb_42/../../x"}) {
    reply = test::call(t.app, "export_rebalance_csv", {{"sessionId", id}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Session not found.") << id;
  }
}

}  // namespace
}  // namespace zavro::portfolio
