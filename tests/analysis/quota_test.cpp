// Allowances per UTC calendar month, day and minute, their file, and the
// units that requests in flight hold.
#include <gtest/gtest.h>

#include <thread>

#include "analysis/quota.hpp"
#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "analysis/support.hpp"
#include "analysis/analysis.hpp"

namespace zavro::analysis {
namespace {

using platform::runtime::FakeClock;
using providers::ProviderId;

using test_support::at;

// Checks how a provider's allowance is counted, held and written to its file under a fake clock. A
// request first reserves a unit, then settles it with what was spent or what the service reported,
// while record_usage adds to the count directly. Status and exhaustion are read back from the same
// state. The module keeps that state in memory for the whole process, so the fixture resets it
// before and after a test, and a reset in mid-test stands for a restart.
struct Quota : ::testing::Test {
  test::TestApp t;
  Quota() { quota::reset_for_tests(); }
  ~Quota() override { quota::reset_for_tests(); }
  std::filesystem::path file() const { return t.dir / "analysis" / "quota.json"; }
};

TEST_F(Quota, UnusedServiceHasItsWholeAllowance) {
  FakeClock clock(at("2026-12-17T10:00:00Z"));
  auto s = quota::status(t.app, ProviderId::BallDontLie, clock);
  EXPECT_EQ(s.used, 0u);
  EXPECT_EQ(s.remaining, 5u);
  EXPECT_FALSE(s.exhausted);
  // With nothing recorded yet the whole minute is reported as the wait; a stored window that has
  // run out reports 0 instead, as PerMinuteWindow checks.
  EXPECT_EQ(s.reset_seconds, 60);
  EXPECT_EQ(s.reset_label, "rate-limited \u2014 retry shortly");
  nlohmann::ordered_json j = s;
  // The text is compared as a whole, so the order of the keys and the unescaped dash in the label
  // are part of the contract.
  EXPECT_EQ(j.dump(),
            R"({"provider":"balldontlie","window":"per_minute","unit":"requests","limit":5,"used":0,"remaining":5,)"
            R"("exhausted":false,"reset_seconds":60,"reset_label":"rate-limited — retry shortly"})");
}

// When the service reports its own count it is the truth: kept, shown, in
// the file and the test of exhaustion; the local count only fills in for a
// reply without it.
TEST_F(Quota, TheServicesReportedCountIsTheTruth) {
  FakeClock clock(at("2026-12-17T10:00:00Z"));
  const auto odds = ProviderId::TheOddsApi;
  quota::record_usage(t.app, odds, 499, clock);  // counted here before any report
  struct Step {
    quota::Settlement settlement;
    std::uint32_t used, remaining, limit;
    bool exhausted;
  };
  // The steps build on one another. A report replaces the count and sets the limit to its sum, 380
  // + 120 = 500 and then 503 + 19,997 = 20,500. Without a report, 2 units move 503 to 505. With
  // spent set, the amount of 500 is not added: used stays 505, remaining drops to 0 and the limit
  // becomes 505.
  const Step steps[] = {
      {{.amount = 1, .reported = quota::Reported{380, 120}}, 380, 120, 500, false},
      {{.amount = 1, .reported = quota::Reported{503, 19'997}}, 503, 19'997, 20'500, false},
      {{.amount = 2}, 505, 19'995, 20'500, false},  // no headers: the local count goes on from the report
      {{.amount = 500, .spent = true}, 505, 0, 505, true},
      {{.amount = 1, .reported = quota::Reported{20'000, 0}}, 20'000, 0, 20'000, true},
  };
  for (const auto& step : steps) {
    // The step before the last leaves the service exhausted, so the last reserve is refused and
    // the right side lets that step through. The steps without a report must get their
    // reservation, since the right side would read an empty optional.
    ASSERT_TRUE(quota::reserve(t.app, odds, clock) || step.settlement.reported->used == 20'000);
    quota::settle(t.app, odds, step.settlement, clock);
    const auto s = quota::status(t.app, odds, clock);
    EXPECT_EQ(s.used, step.used);
    EXPECT_EQ(s.remaining, step.remaining);
    EXPECT_EQ(s.limit, step.limit);
    EXPECT_EQ(s.exhausted, step.exhausted);
    EXPECT_EQ(quota::is_exhausted(t.app, odds, clock), step.exhausted) << step.used;
  }
  // Kept across a restart, in the file's own form with one more key.
  quota::settle(t.app, odds, quota::Settlement{.reported = quota::Reported{600, 19'400}}, clock);
  // Dropping the copy in memory forces the next status call to read the file.
  quota::reset_for_tests();
  EXPECT_EQ(quota::status(t.app, odds, clock).remaining, 19'400u);
  EXPECT_FALSE(quota::is_exhausted(t.app, odds, clock));
  const auto file_json = nlohmann::json::parse(platform::fs::read_file(file()));
  EXPECT_EQ(file_json["usage"]["the_odds_api"],
            (nlohmann::json{{"used", 600}, {"window_start_ms", clock.now_ms()}, {"remaining", 19'400}}));
  // A new month starts afresh until the service reports again.
  FakeClock next_month(at("2027-01-02T00:00:00Z"));
  // The reported remainder goes with its month, so the limit falls back from 20,000 to the
  // built-in 500.
  const auto fresh = quota::status(t.app, odds, next_month);
  EXPECT_EQ(fresh.used, 0u);
  EXPECT_EQ(fresh.limit, 500u);
}

TEST_F(Quota, MonthlyCountEndsAtTheCalendarMonth) {
  FakeClock clock(at("2026-12-17T10:00:00Z"));
  quota::record_usage(t.app, ProviderId::TheOddsApi, 500, clock);
  auto s = quota::status(t.app, ProviderId::TheOddsApi, clock);
  EXPECT_TRUE(s.exhausted);
  EXPECT_EQ(s.remaining, 0u);
  quota::record_usage(t.app, ProviderId::TheOddsApi, 7, clock);
  s = quota::status(t.app, ProviderId::TheOddsApi, clock);
  // Recording past the limit is still counted, 500 + 7, while the remainder stops at 0 instead of
  // wrapping below it.
  EXPECT_EQ(s.used, 507u);
  EXPECT_EQ(s.remaining, 0u);

  FakeClock new_year(at("2027-01-01T00:00:00Z"));
  s = quota::status(t.app, ProviderId::TheOddsApi, new_year);
  EXPECT_EQ(s.used, 0u);
  EXPECT_FALSE(s.exhausted);
  quota::record_usage(t.app, ProviderId::TheOddsApi, 3, new_year);
  // The first recording in a new window replaces the old count, giving 3 and not 510, and moves
  // the window's start to now.
  EXPECT_EQ(quota::load_locked(t.app).usage.at("the_odds_api"), (quota::Usage{3, new_year.now_ms()}));
  // Byte for byte: two-space indent, no final newline, and no remaining key as long as the service
  // has reported nothing.
  EXPECT_EQ(platform::fs::read_file(file()),
            fmt::format("{{\n  \"usage\": {{\n    \"the_odds_api\": {{\n      \"used\": 3,\n      \"window_start_ms\": {}\n"
                        "    }}\n  }}\n}}",
                        new_year.now_ms()));
}

TEST_F(Quota, CountSaturatesAtItsTop) {
  FakeClock clock(at("2026-12-17T10:00:00Z"));
  quota::record_usage(t.app, ProviderId::OddsPapi, 4'294'967'000u, clock);
  // The sum 4,298,967,000 is above the 32-bit top of 4,294,967,295; a wrapped count would read
  // 3,999,704 and look almost unused.
  quota::record_usage(t.app, ProviderId::OddsPapi, 4'000'000u, clock);
  EXPECT_EQ(quota::status(t.app, ProviderId::OddsPapi, clock).used, 4'294'967'295u);
}

TEST_F(Quota, PerMinuteWindow) {
  FakeClock clock(at("2026-12-17T10:00:00Z"));
  // Recordings fall at 0, 10, 20, 30 and 40 seconds and the clock ends at 50. The window runs from
  // the first of them, so 10 seconds are left.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(quota::is_exhausted(t.app, ProviderId::BallDontLie, clock));
    quota::record_usage(t.app, ProviderId::BallDontLie, 1, clock);
    clock.advance(std::chrono::seconds(10));
  }
  EXPECT_TRUE(quota::is_exhausted(t.app, ProviderId::BallDontLie, clock));
  EXPECT_EQ(quota::status(t.app, ProviderId::BallDontLie, clock).reset_seconds, 10);
  clock.advance(std::chrono::milliseconds(9'999));
  EXPECT_TRUE(quota::status(t.app, ProviderId::BallDontLie, clock).exhausted);
  // The window ends at exactly 60,000 ms; one millisecond earlier it still counted.
  clock.advance(std::chrono::milliseconds(1));
  auto s = quota::status(t.app, ProviderId::BallDontLie, clock);
  EXPECT_EQ(s.used, 0u);
  EXPECT_EQ(s.reset_seconds, 0);
}

TEST_F(Quota, ResetTimesAndLabels) {
  struct Case {
    ProviderId id;
    const char* now;
    std::int64_t seconds;
    const char* label;
  } cases[] = {
      {ProviderId::ApiSports, "2026-12-17T23:30:00Z", 1800, "resets within the hour"},
      {ProviderId::ApiSports, "2026-12-17T22:00:00Z", 7200, "resets in 2 hours"},
      {ProviderId::ApiSports, "2026-12-17T21:59:59.900Z", 7201, "resets in 3 hours"},
      {ProviderId::TheOddsApi, "2026-12-31T12:00:00Z", 43200, "resets tomorrow"},
      {ProviderId::TheOddsApi, "2026-12-30T00:00:00Z", 172800, "resets in 2 days"},
      {ProviderId::TheOddsApi, "2027-02-28T00:00:00.500Z", 86399, "resets tomorrow"},
      {ProviderId::TheOddsApi, "2028-02-01T00:00:00Z", 29 * 86400, "resets in 29 days"},
  };
  // Nothing is recorded, so the times follow from the clock alone. Fractions differ by window:
  // 7,200.1 seconds to midnight reads 7,201, which the label rounds up to 3 hours, while 86,399.5
  // seconds to the month's end reads 86,399. February 2028 has 29 days.
  for (const auto& c : cases) {
    FakeClock clock(at(c.now));
    auto s = quota::status(t.app, c.id, clock);
    EXPECT_EQ(s.reset_seconds, c.seconds) << c.now;
    EXPECT_EQ(s.reset_label, c.label) << c.now;
  }
}

TEST_F(Quota, PeriodEnds) {
  using W = providers::QuotaWindow;
  // One millisecond before midnight UTC, so d + 1 is a new day but the same month. The minute
  // window is measured from its start instead, and needs the full 60,000 ms.
  const auto d = at("2026-12-17T23:59:59.999Z");
  EXPECT_FALSE(quota::window_elapsed(W::PerMinute, d, d + 59'999));
  EXPECT_TRUE(quota::window_elapsed(W::PerMinute, d, d + 60'000));
  EXPECT_TRUE(quota::window_elapsed(W::Daily, d, d + 1));
  EXPECT_TRUE(quota::window_elapsed(W::Daily, d + 1, d)) << "a start after now counts as another day";
  EXPECT_FALSE(quota::window_elapsed(W::Monthly, d, d + 1));
  EXPECT_TRUE(quota::window_elapsed(W::Monthly, at("2026-12-31T23:59:59Z"), at("2027-01-01T00:00:00Z")));
  // The same month a year later has elapsed too, so the year must take part in the comparison.
  EXPECT_TRUE(quota::window_elapsed(W::Monthly, at("2025-12-17T00:00:00Z"), at("2026-12-17T00:00:00Z")));
  // A start far beyond the calendar's range counts as elapsed.
  EXPECT_TRUE(quota::window_elapsed(W::Monthly, INT64_MAX, d));
}

TEST_F(Quota, UnreadableFileStartsEmptyAndIsReplacedByTheNextRecording) {
  // The second entry lacks its window start, and that discards the whole file, including the
  // well-formed first entry.
  const char* text = R"({"usage": {"the_odds_api": {"used": 499, "window_start_ms": 1}, "oddspapi": {"used": 4}}})";
  platform::fs::write_file_atomic(file(), text);
  FakeClock clock(at("2026-12-17T10:00:00Z"));
  EXPECT_EQ(quota::status(t.app, ProviderId::OddsPapi, clock).used, 0u);
  // Reading leaves the bad file as it is; it is the next recording that overwrites it.
  EXPECT_EQ(platform::fs::read_file(file()), text);
  quota::record_usage(t.app, ProviderId::BallDontLie, 1, clock);
  const auto store = quota::load_locked(t.app);
  ASSERT_EQ(store.usage.size(), 1u);
  EXPECT_TRUE(store.usage.contains("balldontlie"));
}

TEST_F(Quota, ForeignEntriesSurviveAndTheFileIsReadOncePerRun) {
  FakeClock clock(at("2026-12-17T10:00:00Z"));
  platform::fs::write_file_atomic(
      file(), fmt::format(R"({{"usage": {{"espn": {{"used": 2, "window_start_ms": 5, "x": 1}},
        "oddspapi": {{"used": 249, "window_start_ms": {}}}}}, "other": []}})",
                          clock.now_ms()));
  EXPECT_EQ(quota::status(t.app, ProviderId::OddsPapi, clock).remaining, 1u);
  platform::fs::write_file_atomic(file(), "{}");
  EXPECT_EQ(quota::status(t.app, ProviderId::OddsPapi, clock).remaining, 1u) << "the loaded copy is the authority";
  quota::record_usage(t.app, ProviderId::OddsPapi, 1, clock);
  auto j = nlohmann::json::parse(platform::fs::read_file(file()));
  // An entry of an unknown provider is written back with its two known keys, and its extra key x
  // is dropped.
  EXPECT_EQ(j["usage"]["espn"], (nlohmann::json{{"used", 2}, {"window_start_ms", 5}}));
  EXPECT_EQ(j["usage"]["oddspapi"]["used"], 250);
}

TEST_F(Quota, HeldUnitsCountUntilSettled) {
  FakeClock clock(at("2026-12-17T10:00:00Z"));
  // One unit short of the limit of 250, so the first reservation takes the last unit and the
  // second finds none.
  quota::record_usage(t.app, ProviderId::OddsPapi, 249, clock);
  ASSERT_TRUE(quota::reserve(t.app, ProviderId::OddsPapi, clock));
  EXPECT_FALSE(quota::reserve(t.app, ProviderId::OddsPapi, clock));
  EXPECT_TRUE(quota::is_exhausted(t.app, ProviderId::OddsPapi, clock));
  EXPECT_FALSE(quota::status(t.app, ProviderId::OddsPapi, clock).exhausted) << "the shown count is what was recorded";
  quota::settle(t.app, ProviderId::OddsPapi, std::nullopt, clock);  // the request failed: nothing spent
  EXPECT_FALSE(quota::is_exhausted(t.app, ProviderId::OddsPapi, clock));
  ASSERT_TRUE(quota::reserve(t.app, ProviderId::OddsPapi, clock));
  quota::settle(t.app, ProviderId::OddsPapi, 1u, clock);
  EXPECT_TRUE(quota::status(t.app, ProviderId::OddsPapi, clock).exhausted);
}

TEST_F(Quota, ConcurrentReservationsNeverOverspend) {
  FakeClock clock(at("2026-12-17T10:00:00Z"));
  quota::record_usage(t.app, ProviderId::TheOddsApi, 490, clock);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 50; ++k)
        if (quota::reserve(t.app, ProviderId::TheOddsApi, clock)) {
          ++granted;
          quota::settle(t.app, ProviderId::TheOddsApi, 1u, clock);
        }
    });
  for (auto& th : threads) th.join();
  // Ten units are left for 400 attempts by eight threads. The check and the hold must be one step:
  // if two threads could both see the last unit free, more than ten would be granted.
  EXPECT_EQ(granted.load(), 10);
  EXPECT_EQ(quota::status(t.app, ProviderId::TheOddsApi, clock).used, 500u);
}

}  // namespace
}  // namespace zavro::analysis
