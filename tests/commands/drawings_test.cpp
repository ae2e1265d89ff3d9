/*
 * Covers what the page stores for its charts: the open tabs in one file, drawings in one file per
 * pair, and snapshots held in memory. Most tests go through the command table with call(), so
 * argument checks and error replies are covered along with the storage; others call the functions
 * directly. A pair is reduced to a key before it names a file, which lets several spellings share
 * one and keeps odd names inside the drawings folder. load_drawings_raw differs from the command
 * in giving an empty list where the command reports a failure.
 */
#include "commands/drawings.hpp"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "fakes/test_app.hpp"
#include "lib/command_table.hpp"
#include "platform/fs.hpp"

namespace zavro::commands::drawings {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using test::call;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every file below `root`, relative to it.
std::vector<std::string> files_under(const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : stdfs::recursive_directory_iterator(root))
    if (!entry.is_directory()) out.push_back(stdfs::relative(entry.path(), root).string());
  // Directory iteration has no defined order, so the list is sorted to make it comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DrawingsKey, EveryCharacterBecomesOneSafeCharacter) {
  // ASCII letters are lower-cased, digits stay, and any other character turns into one underscore:
  // "../../" is six characters and gives six. The string with a NUL needs its length spelled out,
  // or it would end after "a". The emoji literal is split because the hex escape would otherwise
  // swallow the digit 1.
  const std::pair<std::string, std::string> cases[] = {
      {"BTC/USD", "btc_usd"},
      {"ETH-USDT", "eth_usdt"},
      {"btcusd", "btcusd"},
      {"a.b_c d", "a_b_c_d"},
      {"..", "__"},
      {"../../etc/passwd", "______etc_passwd"},
      {"/abs/path", "_abs_path"},
      {"C:\\x", "c__x"},
      {std::string("a\0b", 3), "a_b"},
      {"\xc3\xa9t\xc3\xa9", "_t_"},   // é: two bytes, one character
      {"\xe2\x82\xac", "_"},           // €: three bytes
      {"\xf0\x9f\x9a\x80" "1", "_1"},  // an emoji: four bytes
      {"\xff\xfe", "__"},              // bytes that are not UTF-8 count one each
      {"", ""},
  };
  for (const auto& [pair, key] : cases) EXPECT_EQ(sanitize(pair), key) << pair;
}

class Charts : public ::testing::Test {
 protected:
  test::TestApp t;
  // A data folder the program has not made yet.
  stdfs::path data = t.dir / "fresh" / "data";
  // Shares events and settings with the test app but has its own data folder. It must be declared
  // after t and data, since members are initialized in declaration order and this one reads both.
  platform::AppHandle app{t.events, t.app.settings_ptr(), data};
};

TEST_F(Charts, LoadBeforeAnySaveIsEmptyAndMakesTheFolder) {
  // Loading creates the folder as a side effect, but not the file.
  auto reply = call(app, "load_charts");
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, nlohmann::ordered_json::array());
  EXPECT_TRUE(stdfs::is_directory(data));
  EXPECT_FALSE(stdfs::exists(data / "charts.json"));
}

TEST_F(Charts, SaveWritesPrettyJsonWholeAndLoadGivesItBack) {
  stdfs::create_directories(data);
  // A file that does not parse loads as an empty list instead of failing, and so does the empty
  // file further down; saving over it works as usual.
  platform::fs::write_file_atomic(data / "charts.json", "{not json");
  EXPECT_EQ(call(app, "load_charts").value, nlohmann::ordered_json::array());

  const json tabs = json::parse(R"([{"pair":"BTC/USD","tf":"1D"}])");
  auto saved = call(app, "save_charts", {{"charts", tabs}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_TRUE(saved.value.is_null());
  // Pins the exact bytes: two-space indentation and no newline at the end.
  EXPECT_EQ(platform::fs::read_file(data / "charts.json"),
            "[\n  {\n    \"pair\": \"BTC/USD\",\n    \"tf\": \"1D\"\n  }\n]");
  // Dumping and parsing again turns the reply into a plain json value, so it can be compared with
  // tabs.
  EXPECT_EQ(json::parse(call(app, "load_charts").value.dump()), tabs);
  // Only the file itself: no temporary left behind.
  EXPECT_EQ(files_under(data), std::vector<std::string>{"charts.json"});

  platform::fs::write_file_atomic(data / "charts.json", "");
  EXPECT_EQ(call(app, "load_charts").value, nlohmann::ordered_json::array());
}

TEST_F(Charts, DrawingsOfOnePairShareOneFile) {
  const json lines = json::parse(R"([{"kind":"trend","points":[[1,2],[3,4]]}])");
  // Saved under one spelling and read back under two others, because "BTC/USD", "btc-usd" and
  // "BTC_USD" all reduce to btc_usd.
  ASSERT_TRUE(call(app, "save_drawings", {{"pair", "BTC/USD"}, {"drawings", lines}}).ok);
  EXPECT_TRUE(stdfs::exists(data / "drawings" / "btc_usd.json"));
  EXPECT_EQ(json::parse(call(app, "load_drawings", {{"pair", "btc-usd"}}).value.dump()), lines);
  EXPECT_EQ(load_drawings_raw(app, "BTC_USD"), lines);
  EXPECT_EQ(call(app, "load_drawings", {{"pair", "ETH/USD"}}).value, nlohmann::ordered_json::array());
  EXPECT_EQ(load_drawings_raw(app, "ETH/USD"), json::array());
}

TEST_F(Charts, CommandsAreSynchronousAndRefusedArgumentsWriteNothing) {
  for (const char* name : {"load_charts", "save_charts", "load_drawings", "save_drawings", "publish_chart_snapshot"}) {
    EXPECT_TRUE(lib::command_table().contains(name)) << name;
    EXPECT_FALSE(lib::command_table().is_async(name)) << name;
  }
  auto missing = call(app, "save_drawings", {{"pair", "BTC/USD"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `drawings` for command `save_drawings`: command save_drawings missing required key drawings");
  // A pair of the wrong type is refused as well. As the data folder still does not exist
  // afterwards, neither refused call reached the disk.
  EXPECT_FALSE(call(app, "load_drawings", {{"pair", 5}}).ok);
  EXPECT_FALSE(stdfs::exists(data));
}

TEST_F(Charts, HostilePairsStayInTheDrawingsFolder) {
  const std::string pairs[] = {"../../charts", "..", "/tmp/x", "a/../../b", std::string("x\0.json", 7),
                               "..\\..\\x", "~/.ssh/id", "\xe2\x80\xae" "gpj.exe"};
  for (const auto& pair : pairs) {
    // The pair itself is the stored content, so reading it back shows that the right file was
    // found.
    auto reply = call(app, "save_drawings", {{"pair", pair}, {"drawings", json::array({pair})}});
    ASSERT_TRUE(reply.ok) << reply.value;
    EXPECT_EQ(json::parse(call(app, "load_drawings", {{"pair", pair}}).value.dump()), json::array({pair}));
  }
  // The listing starts one level above the data folder, so a file that climbed out of it would
  // show up too. Eight pairs give eight files, so no two of them collided on a key. For example,
  // "a/../../b" has seven characters between its letters and gets seven underscores.
  EXPECT_EQ(files_under(t.dir / "fresh"),
            (std::vector<std::string>{"data/drawings/__.json", "data/drawings/______charts.json",
                                      "data/drawings/______x.json", "data/drawings/___ssh_id.json",
                                      "data/drawings/_gpj_exe.json", "data/drawings/_tmp_x.json",
                                      "data/drawings/a_______b.json", "data/drawings/x__json.json"}));
}

TEST_F(Charts, UnreadableFilesAndFoldersFailWithTheReason) {
  // A folder where the file should be: it exists but cannot be read.
  stdfs::create_directories(data / "drawings" / "btc_usd.json");
  auto reply = call(app, "load_drawings", {{"pair", "BTC/USD"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_THAT(reply.value.get<std::string>(), StartsWith("cannot read "));
  // The same unreadable path that fails the command gives an empty list here, so callers of this
  // function cannot tell a failure from a pair without drawings.
  EXPECT_EQ(load_drawings_raw(app, "BTC/USD"), json::array());
  auto save = call(app, "save_drawings", {{"pair", "BTC/USD"}, {"drawings", json::array()}});
  EXPECT_FALSE(save.ok);
  EXPECT_THAT(save.value.get<std::string>(), HasSubstr("btc_usd.json"));

  // A file where the data folder should be.
  platform::fs::write_file_atomic(t.dir / "blocked", "x");
  // The data folder's path is taken by an ordinary file, so the folder cannot be made. The file's
  // content is checked afterwards to show that the failed calls left it alone.
  platform::AppHandle blocked{t.events, t.app.settings_ptr(), t.dir / "blocked"};
  auto charts = call(blocked, "save_charts", {{"charts", json::array()}});
  EXPECT_FALSE(charts.ok);
  EXPECT_THAT(charts.value.get<std::string>(), HasSubstr("a file of that name exists"));
  EXPECT_FALSE(call(blocked, "load_charts").ok);
  EXPECT_EQ(load_drawings_raw(blocked, "BTC/USD"), json::array());
  EXPECT_EQ(platform::fs::read_file(t.dir / "blocked"), "x");

  // With an empty path as the data folder, loading charts is an error rather than an empty list.
  platform::AppHandle nowhere{t.events, t.app.settings_ptr(), stdfs::path()};
  EXPECT_FALSE(call(nowhere, "load_charts").ok);
  EXPECT_EQ(load_drawings_raw(nowhere, "BTC/USD"), json::array());
}

TEST_F(Charts, ReadersOnlyEverSeeAWholeFileWhileSavesRace) {
  // Large enough that a write in place would be seen half done.
  auto value_of = [](int writer, int round) {
    // The fixed count of 200 entries is how the reader recognizes a whole file; writer and round
    // tell which save it came from.
    json drawings = json::array();
    for (int i = 0; i < 200; ++i) drawings.push_back({{"writer", writer}, {"round", round}, {"i", i}});
    return drawings;
  };
  // Saved before the reader starts, because a missing file loads as an empty list and would be
  // counted as torn.
  save_drawings(app, "BTC/USD", value_of(0, 0));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const json seen = load_drawings(app, "BTC/USD");
      if (!seen.is_array() || seen.size() != 200) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 1; w <= 4; ++w)
    writers.emplace_back([&, w] {
      // Four writers make 25 saves each, so 100 saves compete for the same file.
      for (int round = 0; round < 25; ++round) save_drawings(app, "BTC/USD", value_of(w, round));
    });
  for (auto& writer : writers) writer.join();
  // Set only after every writer has been joined, so the reader keeps loading throughout the race.
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  const json last = load_drawings(app, "BTC/USD");
  ASSERT_EQ(last.size(), 200u);
  // Whichever writer saves last, that save is its own final one, so the round must be 24; which
  // writer it was is left open.
  EXPECT_EQ(last[0]["round"], 24);
  EXPECT_EQ(files_under(data / "drawings"), std::vector<std::string>{"btc_usd.json"});
}

// The snapshot store is process-wide, so its whole story is one test.
TEST(ChartSnapshots, LastPublishedAndByPair) {
  test::TestApp t;
  // Must come before any publishing in this process, as it expects the store to be empty.
  EXPECT_EQ(get_snapshot(std::nullopt), std::nullopt);

  // The pair must be a string inside an object. Both the number and the bare array are refused,
  // and neither leaves anything in the store.
  auto refused = call(t.app, "publish_chart_snapshot", {{"snapshot", {{"pair", 7}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "snapshot missing pair");
  EXPECT_FALSE(call(t.app, "publish_chart_snapshot", {{"snapshot", json::array({"ETH/USDT"})}}).ok);
  EXPECT_EQ(get_snapshot(std::nullopt), std::nullopt);

  const json eth = {{"pair", "ETH/USDT"}, {"price", 3000.5}, {"indicators", json::array({"rsi"})}};
  auto published = call(t.app, "publish_chart_snapshot", {{"snapshot", eth}});
  ASSERT_TRUE(published.ok) << published.value;
  EXPECT_TRUE(published.value.is_null());
  EXPECT_EQ(get_snapshot(std::nullopt), eth);
  // Lookup ignores case and separator style, but an unknown pair gives nothing rather than falling
  // back to the latest snapshot.
  EXPECT_EQ(get_snapshot("eth-usdt"), eth);
  EXPECT_EQ(get_snapshot("BTC/USD"), std::nullopt);

  const json btc = {{"pair", "BTC/USD"}, {"price", 65000}};
  publish_chart_snapshot(btc);
  // Called directly, the refusal is an exception instead of a reply. It must not disturb the
  // latest snapshot, which is still btc.
  EXPECT_THROW(publish_chart_snapshot({{"price", 1}}), std::runtime_error);
  EXPECT_EQ(get_snapshot(std::nullopt), btc);
  EXPECT_EQ(get_snapshot("ETH_USDT"), eth);

  const json eth2 = {{"pair", "eth-usdt"}, {"price", 3100}};
  // Another spelling of the same pair replaces the earlier snapshot and also becomes the latest
  // one.
  publish_chart_snapshot(eth2);
  EXPECT_EQ(get_snapshot("ETH/USDT"), eth2);
  EXPECT_EQ(get_snapshot(std::nullopt), eth2);
}

}  // namespace
}  // namespace zavro::commands::drawings
