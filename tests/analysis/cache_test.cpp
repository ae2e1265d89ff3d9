// Cached analyses: hash-named files, the newest entry of a contract, the
// time to live by the game's start.
#include <gtest/gtest.h>

#include "analysis/cache.hpp"
#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "analysis/support.hpp"
#include "analysis/analysis.hpp"

namespace zavro::analysis {
namespace {

using test_support::at;

cache::CachedAnalysis entry(std::string id, std::string as_of, std::string cached_at, std::string event_time) {
  return {std::move(id), std::move(as_of), std::move(cached_at), std::move(event_time),
          nlohmann::json{{"synthesis_unavailable", true}, {"confidence_level", "low"}}};
}

struct Cache : ::testing::Test {
  test::TestApp t;
  std::filesystem::path dir() const { return t.dir / "analysis" / "cache"; }
};

TEST(CacheName, FnvOfIdZeroByteAndDataTime) {
  // Worked out with Python: 64-bit FNV-1a over the UTF-8 bytes.
  EXPECT_EQ(cache::file_stem("KXNBAGAME-25DEC17LALBOS-BOS", "2026-12-17T22:30:00+00:00"), "98d4372ba4f50394");
  EXPECT_EQ(cache::file_stem("", ""), "af63bd4c8601b7df");
}

TEST_F(Cache, EntryIsWrittenWholeUnderItsHash) {
  const auto e = entry("../../etc/passwd", "2026-12-17T22:30:00+00:00", "2026-12-17T22:31:00+00:00",
                       "2026-12-17T23:30:00+00:00");
  cache::put(t.app, e);
  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(dir())) names.push_back(f.path().filename().string());
  ASSERT_EQ(names, std::vector<std::string>{cache::file_stem(e.contract_id, e.data_as_of) + ".json"});
  EXPECT_EQ(platform::fs::read_file(dir() / names[0]),
            "{\n  \"contract_id\": \"../../etc/passwd\",\n  \"data_as_of\": \"2026-12-17T22:30:00+00:00\",\n"
            "  \"cached_at\": \"2026-12-17T22:31:00+00:00\",\n  \"event_time\": \"2026-12-17T23:30:00+00:00\",\n"
            "  \"result\": {\n    \"confidence_level\": \"low\",\n    \"synthesis_unavailable\": true\n  }\n}");
}

TEST_F(Cache, NewestEntryOfTheContractWinsWhateverItsFile) {
  cache::put(t.app, entry("K-1", "2026-12-17T20:00:00+00:00", "2026-12-17T20:05:00+00:00", "x"));
  cache::put(t.app, entry("K-1", "2026-12-17T21:00:00+00:00", "2026-12-17T21:05:00+00:00", "x"));
  cache::put(t.app, entry("K-1", "2026-12-17T19:00:00+00:00", "2026-12-17T19:05:00+00:00", "x"));
  cache::put(t.app, entry("k-1", "2026-12-17T22:00:00+00:00", "2026-12-17T22:05:00+00:00", "x"));
  // Foreign things in the folder are skipped.
  std::filesystem::create_directory(dir() / "sub");
  platform::fs::write_file_atomic(dir() / "junk.json", "not json");
  platform::fs::write_file_atomic(dir() / "partial.json", R"({"contract_id": "K-1", "data_as_of": "a",
    "cached_at": "2099-01-01T00:00:00+00:00", "event_time": "x"})");
  auto got = cache::get_stale_fallback(t.app, "K-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->data_as_of, "2026-12-17T21:00:00+00:00");
  EXPECT_EQ(cache::get_stale_fallback(t.app, "k-2"), std::nullopt);
}

// A lookup opens the one file the contract's pointer names; a folder of
// entries without pointers is read whole once, and a pointer whose file is
// gone or broken falls back to reading the folder.
TEST_F(Cache, LookupsFindTheNewestThroughThePointer) {
  const auto legacy = entry("K-7", "2026-12-17T20:00:00+00:00", "2026-12-17T20:05:00+00:00", "x");
  const auto newer = entry("K-7", "2026-12-17T21:00:00+00:00", "2026-12-17T21:05:00+00:00", "x");
  // Entries of an earlier version: files alone, no pointers.
  std::filesystem::create_directories(dir());
  for (const auto& e : {legacy, newer})
    platform::fs::write_file_atomic(dir() / (cache::file_stem(e.contract_id, e.data_as_of) + ".json"),
                                    nlohmann::ordered_json(e).dump(2));
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K-7")->data_as_of, newer.data_as_of);
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K-8"), std::nullopt);

  // An older snapshot stored again does not hide the newest; a newer one
  // is found at once.
  cache::put(t.app, legacy);
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K-7")->data_as_of, newer.data_as_of);
  const auto newest = entry("K-7", "2026-12-17T22:00:00+00:00", "2026-12-17T22:05:00+00:00", "x");
  cache::put(t.app, newest);
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K-7")->data_as_of, newest.data_as_of);

  // The newest file half written, then removed: the next newest is found.
  const auto newest_file = dir() / (cache::file_stem(newest.contract_id, newest.data_as_of) + ".json");
  platform::fs::write_file_atomic(newest_file, "{\"contract_id\": \"K-7\", \"data_");
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K-7")->data_as_of, newer.data_as_of);
  std::filesystem::remove(newest_file);
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K-7")->data_as_of, newer.data_as_of);

  // Other contracts stay apart, case included, and the entry files keep
  // their form.
  cache::put(t.app, entry("k-7", "2026-12-17T23:00:00+00:00", "2026-12-17T23:05:00+00:00", "x"));
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K-7")->data_as_of, newer.data_as_of);
  EXPECT_EQ(cache::get_stale_fallback(t.app, "k-7")->data_as_of, "2026-12-17T23:00:00+00:00");
  EXPECT_EQ(cache::read_entry(nlohmann::json::parse(platform::fs::read_file(
                dir() / (cache::file_stem(newer.contract_id, newer.data_as_of) + ".json"))))
                ->cached_at,
            newer.cached_at);
}

// The cache indexes a folder on its first write, so that no lookup of a
// folder it wrote itself ever reads the folder whole; entries of an earlier
// version already there are indexed by that write too.
TEST_F(Cache, TheFirstWriteIndexesTheFolder) {
  const auto marker = t.dir / "analysis" / "cache-index" / ".indexed-v1";
  const auto legacy = entry("K-3", "2026-12-17T20:00:00+00:00", "2026-12-17T20:05:00+00:00", "x");
  std::filesystem::create_directories(dir());
  platform::fs::write_file_atomic(dir() / (cache::file_stem(legacy.contract_id, legacy.data_as_of) + ".json"),
                                  nlohmann::ordered_json(legacy).dump(2));
  cache::put(t.app, entry("K-4", "2026-12-17T21:00:00+00:00", "2026-12-17T21:05:00+00:00", "x"));
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K-3")->data_as_of, legacy.data_as_of);
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K-4")->data_as_of, "2026-12-17T21:00:00+00:00");
}

TEST_F(Cache, TimeToLiveByGameStart) {
  const auto now = at("2026-12-17T20:00:00Z");
  auto text = [](std::int64_t ms) { return rfc3339_utc(ms); };
  struct Case {
    std::int64_t age_s;
    std::int64_t until_start_s;
    bool fresh;
  } cases[] = {
      {300, 600, true},   {301, 600, false},   {1200, 7200, true}, {1201, 7200, false},
      {301, 5400, false}, {301, 5401, true},   {1200, -600, true}, {1201, -600, false},
      {-5000, 600, true},  // stored in the future
  };
  for (const auto& c : cases) {
    test::TestApp app;
    cache::put(app.app, entry("K", "d", text(now - c.age_s * 1000), text(now + c.until_start_s * 1000)));
    EXPECT_EQ(cache::get_fresh_by_contract(app.app, "K", now).has_value(), c.fresh)
        << c.age_s << " " << c.until_start_s;
  }
  cache::put(t.app, entry("A", "d", text(now - 1200 * 1000), "not a time"));
  EXPECT_TRUE(cache::get_fresh_by_contract(t.app, "A", now));
  cache::put(t.app, entry("B", "d", "yesterday", text(now + 600'000)));
  EXPECT_FALSE(cache::get_fresh_by_contract(t.app, "B", now));
  ASSERT_TRUE(cache::get_stale_fallback(t.app, "B"));
  EXPECT_EQ(cache::age_minutes(*cache::get_stale_fallback(t.app, "B"), now), 0);
}

TEST(CacheAge, WholeMinutesTowardZero) {
  const auto now = at("2026-12-17T20:00:00Z");
  for (auto [seconds, minutes] : std::vector<std::pair<int, int>>{{59, 0}, {119, 1}, {-30, 0}, {-90, -1}, {3600, 60}})
    EXPECT_EQ(cache::age_minutes(entry("K", "d", rfc3339_utc(now - seconds * 1000LL), ""), now), minutes) << seconds;
}

TEST_F(Cache, FirstLookupMakesTheEmptyFolder) {
  EXPECT_EQ(cache::get_stale_fallback(t.app, "K"), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(dir()));
}

TEST(AnalysisTimes, WrittenInUtcWithOptionalMilliseconds) {
  EXPECT_EQ(rfc3339_utc(at("2026-12-17T20:00:00Z")), "2026-12-17T20:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(at("2026-12-17T21:00:00.250+01:00")), "2026-12-17T20:00:00.250+00:00");
}

}  // namespace
}  // namespace zavro::analysis
