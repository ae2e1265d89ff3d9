/*
 * Checks a JSON settings store against files in a fresh temporary folder. Entries live in memory:
 * `set` and `remove` change only that copy, and `save` writes it to the file. `open` gives the
 * whole process one shared store per file, while `open_unshared` reads the disk anew, so the tests
 * use a second `open_unshared` to stand for a restart of the program. What such a reopened store
 * shows is therefore what the last `save` left on disk.
 */
#include "platform/settings_store.hpp"

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/fs.hpp"
#include "platform/temp_dir.hpp"

namespace {

using nlohmann::json;
using zavro::platform::SettingsStore;
namespace fs = zavro::platform::fs;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

TEST(SettingsStore, MissingFileOpensEmptyAndIsCreatedOnlyBySave) {
  zavro::test::TempDir dir;
  auto file = dir / "settings.json";
  auto store = SettingsStore::open(file);
  EXPECT_THAT(store->keys(), IsEmpty());
  EXPECT_EQ(store->get("theme"), std::nullopt);

  store->set("theme", "dark");
  store->set("paused", true);
  store->set("poll_ms", 5000);
  EXPECT_FALSE(std::filesystem::exists(file));

  store->save();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Compares parsed values, so key order and spacing in the file don't matter.
  EXPECT_EQ(json::parse(fs::read_file(file)),
            (json{{"theme", "dark"}, {"paused", true}, {"poll_ms", 5000}}));
}

// `get` returns an optional, with `nullopt` for a missing key. Keys come back sorted, not in the
// order they were set, and a second `set` of a key replaces its value even with another JSON type.
// `remove` tells whether there was an entry to remove.
TEST(SettingsStore, GetSetRemoveAndKeys) {
  zavro::test::TempDir dir;
  auto store = SettingsStore::open_unshared(dir / "settings.json");
  store->set("b", json::array({1, 2}));
  store->set("a", json{{"x", nullptr}});
  store->set("b", "replaced");
  EXPECT_THAT(store->keys(), ElementsAre("a", "b"));
  EXPECT_EQ(store->get("b"), json("replaced"));
  EXPECT_EQ(store->get("a"), (json{{"x", nullptr}}));

  EXPECT_TRUE(store->remove("a"));
  EXPECT_FALSE(store->remove("a"));
  EXPECT_EQ(store->get("a"), std::nullopt);
  EXPECT_THAT(store->keys(), ElementsAre("b"));

  // A stored null is an entry, not an absence.
  store->set("n", nullptr);
  EXPECT_EQ(store->get("n"), json(nullptr));
}

TEST(SettingsStore, OpensOfOneFileShareEntriesUntilTheProcessEnds) {
  zavro::test::TempDir dir;
  auto first = SettingsStore::open(dir / "settings.json");
  // The same file by another spelling. `sub` is not created here, so the path has to be reduced
  // without that folder existing.
  auto second = SettingsStore::open(dir.path() / "." / "sub" / ".." / "settings.json");
  EXPECT_EQ(first.get(), second.get());

  first->set("theme", "light");
  EXPECT_EQ(second->get("theme"), json("light"));
  // Drops both of the test's pointers, so whatever keeps the entries alive for the next `open`
  // must be held elsewhere.
  first.reset();
  second.reset();
  // Not saved, but still what every later open sees.
  EXPECT_EQ(SettingsStore::open(dir / "settings.json")->get("theme"), json("light"));
  // A fresh start of the program would read the file, which has nothing yet.
  EXPECT_EQ(SettingsStore::open_unshared(dir / "settings.json")->get("theme"), std::nullopt);

  auto other = SettingsStore::open(dir / "wallet_txs.json");
  EXPECT_EQ(other->get("theme"), std::nullopt);
}

TEST(SettingsStore, SavedEntriesAreReadBackAtTheNextStart) {
  zavro::test::TempDir dir;
  auto file = dir / "settings.json";
  auto store = SettingsStore::open_unshared(file);
  const json sources = json::array({{{"id", "investing"}, {"enabled", true}}});
  store->set("trusted_sources", sources);
  // The two UTF-8 bytes of "é" must come back unchanged.
  store->set("label", "caf\xc3\xa9");
  store->save();

  auto restarted = SettingsStore::open_unshared(file);
  EXPECT_EQ(restarted->get("trusted_sources"), sources);
  EXPECT_EQ(restarted->get("label"), json("caf\xc3\xa9"));
}

TEST(SettingsStore, UnreadableOrCorruptFileOpensEmptyAndIsKeptUntilSave) {
  struct Case {
    const char* name;
    std::string contents;
  };
  // Two kinds of bad file: text that does not parse, including the empty file, and valid JSON
  // whose top level is not an object.
  const std::vector<Case> cases = {
      {"not JSON", "{\"theme\": \"dark\", api_secret"},
      {"truncated", "{\"theme\": \"da"},
      {"array", "[1, 2, 3]"},
      {"text", "\"dark\""},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zavro::test::TempDir dir;
    auto file = dir / "settings.json";
    fs::write_file_atomic(file, c.contents);

    testing::internal::CaptureStderr();
    auto store = SettingsStore::open_unshared(file);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(store->keys(), IsEmpty());
    EXPECT_THAT(log, HasSubstr("[settings] "));
    // The word occurs only in the first case. JSON parse errors quote the text last read, so
    // logging such a message as it stands could copy file contents into the log.
    EXPECT_THAT(log, Not(HasSubstr("api_secret")));  // the file's text is never logged

    store->set("theme", "system");
    // `set` alone leaves the broken file byte for byte as it was; the first `save` replaces it.
    EXPECT_EQ(fs::read_file(file), c.contents);
    store->save();
    EXPECT_EQ(json::parse(fs::read_file(file)), (json{{"theme", "system"}}));
  }
}

TEST(SettingsStore, SaveFailureThrowsAndKeepsEntriesInMemory) {
  zavro::test::TempDir dir;
  // A folder where the file should be: it cannot be read nor replaced.
  std::filesystem::create_directory(dir / "settings.json");
  // Captured only to keep the message about the unreadable path out of the test output; its text
  // is not checked.
  testing::internal::CaptureStderr();
  auto store = SettingsStore::open_unshared(dir / "settings.json");
  testing::internal::GetCapturedStderr();
  EXPECT_THAT(store->keys(), IsEmpty());

  store->set("paused", true);
  EXPECT_THROW(store->save(), fs::FsError);
  EXPECT_EQ(store->get("paused"), json(true));
}

TEST(SettingsStore, InvalidUtf8DoesNotMakeSavesFail) {
  zavro::test::TempDir dir;
  auto store = SettingsStore::open_unshared(dir / "settings.json");
  // The byte 0xFF never occurs in UTF-8, and the JSON library by default throws when it writes
  // such a string. The file gets U+FFFD (the bytes EF BF BD) in its place, and the other entries
  // are saved as usual.
  store->set("label", std::string("bad \xff byte"));
  store->set("theme", "dark");
  ASSERT_NO_THROW(store->save());
  auto restarted = SettingsStore::open_unshared(dir / "settings.json");
  EXPECT_EQ(restarted->get("theme"), json("dark"));
  EXPECT_EQ(restarted->get("label"), json("bad \xef\xbf\xbd byte"));
}

// Saves from several threads never leave the file older than the entries
// set before the last save began.
TEST(SettingsStore, ConcurrentSetsAndSavesLoseNothing) {
  zavro::test::TempDir dir;
  auto file = dir / "settings.json";
  auto store = SettingsStore::open_unshared(file);
  constexpr int kThreads = 4, kKeys = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k) {
        // Each thread and round has its own key, k0_0 to k3_9, so nothing is overwritten and 4 *
        // 10 = 40 entries must survive.
        store->set(fmt::format("k{}_{}", t, k), k);
        (void)store->get("k0_0");
        store->save();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread saves after its own last `set`, so the save that begins last sees all 40 entries.
  // Fewer here would mean that an older snapshot was written over a newer one.
  auto restarted = SettingsStore::open_unshared(file);
  EXPECT_EQ(restarted->keys().size(), static_cast<std::size_t>(kThreads * kKeys));
}

}  // namespace
