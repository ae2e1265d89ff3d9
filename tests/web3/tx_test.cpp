// Tracked wallet transactions: the list and its store, the receipt poller's
// states against the loopback node, notifications, and the store's repair.

#include "web3/tx.hpp"

#include <gmock/gmock.h>

#include "fakes/fake_rpc.hpp"
#include "fakes/test_ca.hpp"
#include "platform/block_on.hpp"
#include "platform/fs.hpp"
#include "support.hpp"
#include "web3/rpc.hpp"

namespace zavro::web3::tx {
namespace {

using nlohmann::json;
using platform::runtime::block_on;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Pads to 64 lower-case hex digits, so hash_of(7) is 0x, then 63 zeros and a 7. Being lower-case
// already, it compares equal to what track stores.
std::string hash_of(unsigned n) { return fmt::format("0x{:064x}", n); }

// The tracked list and the extra CA are set through free functions that take no app, so they
// outlive a single test. The constructor and destructor both reset them; without that, entries
// from one test would upset the size checks of the next.
class TxTest : public web3::test::WalletTest {
 protected:
  TxTest() {
    txs::reset();
    rpc::trust_extra_ca(fakes::TestCa::get().ca_pem());
    // Chains 1 and 8453 share the one node. It is a member, so it is already built when this
    // constructor body asks for its url.
    app.settings().set("web3_rpc_overrides", json{{"1", node.url()}, {"8453", node.url()}});
  }
  ~TxTest() override {
    rpc::trust_extra_ca("");
    txs::reset();
  }

  // Parses the file afresh on each call, so a check sees what the last save wrote rather than the
  // list in memory.
  json stored() const {
    return json::parse(platform::fs::read_file(dir / "wallet_txs.json"))["txs"];
  }
  // As the page receives them, members in the order they were emitted.
  std::vector<nlohmann::ordered_json> updates() const {
    // ordered_json keeps members in insertion order, where plain json would sort them by key.
    // Comparing dump() with literal text depends on this.
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events_named("wallet-tx-updated")) out.push_back(e.payload);
    return out;
  }
  void receipt(const std::string& hash, fakes::RpcAnswer answer) {
    node.on("eth_getTransactionReceipt", hash, std::move(answer));
  }
  // Returns a copy, which stays valid when the list changes later. A hash that is gone throws, so
  // a lost entry fails the test instead of passing as a default one.
  TrackedTx only(const std::string& hash) {
    for (const auto& t : list()) {
      if (t.hash == hash) return t;
    }
    throw std::logic_error("not tracked");
  }

  fakes::FakeRpcNode node;
};

TEST_F(TxTest, TrackStoresLowerCaseHashAndKeepsTheCallersLink) {
  // Six upper-case digits and 58 zeros make the full 64, so the hash is well formed and only its
  // letter case is changed by tracking.
  const std::string hash = "0xABCDEF" + std::string(58, '0');
  const auto tx = track(app, hash, 1, "swap", "Swap 1 ETH for USDC");
  EXPECT_EQ(tx.hash, "0xabcdef" + std::string(58, '0'));
  EXPECT_EQ(tx.explorer_url, "https://etherscan.io/tx/" + hash);
  EXPECT_EQ(tx.status, TxStatus::pending);
  EXPECT_EQ(tx.submitted_at, now());
  EXPECT_EQ(tx.updated_at, now());
  ASSERT_EQ(updates().size(), 1u);
  // Comparing the whole text pins the member order and would also catch an added or missing
  // member, which checks on single fields would not.
  EXPECT_EQ(updates()[0].dump(),
            fmt::format(R"({{"hash":"{}","chain_id":1,"kind":"swap","summary":"Swap 1 ETH for USDC","status":"pending",)"
                        R"("submitted_at":{},"updated_at":{},"explorer_url":"https://etherscan.io/tx/{}"}})",
                        tx.hash, now(), now(), hash));
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0]["hash"], tx.hash);
}

// One case each for a digit too few, a character that isn't hex and a missing prefix, then two
// with URL characters. In the "/x" case 62 digits and two more characters add up to the right
// length, so a length check alone would let it into the explorer link.
TEST_F(TxTest, MalformedHashesAreRefusedBeforeAnyLinkOrRequest) {
  for (const std::string& bad : std::vector<std::string>{"0x" + std::string(63, 'a'), "0x" + std::string(64, 'g'), "abc",
                                "0x" + std::string(62, 'a') + "/x", "0x" + std::string(64, 'a') + "?q"}) {
    EXPECT_THROW(track(app, bad, 1, "swap", "s"), std::invalid_argument) << bad;
  }
  // A refused hash leaves no trace: no entry in the list and no event to the page.
  EXPECT_THAT(list(), IsEmpty());
  EXPECT_THAT(updates(), IsEmpty());
}

TEST_F(TxTest, TrackingAgainReplacesAtTheFrontAndTheCapDropsTheOldest) {
  track(app, hash_of(1), 1, "approve", "first");
  track(app, hash_of(2), 1, "wrap", "second");
  advance_seconds(10);
  // The same hash comes back with another chain id and still replaces the old entry, so the hash
  // alone identifies it. The ten seconds before this show that submitted_at is renewed too.
  track(app, hash_of(1), 8453, "swap", "again");
  auto l = list();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].hash, hash_of(1));
  EXPECT_EQ(l[0].kind, "swap");
  EXPECT_EQ(l[0].summary, "again");
  EXPECT_EQ(l[0].submitted_at, now());

  // Adds 199 entries to the two already there, 201 in all and one past the cap of 200. Tracking 1
  // again had moved it ahead of 2, so 2 is the one to go and 1 ends up last.
  for (unsigned i = 3; i <= 201; ++i) track(app, hash_of(i), 1, "swap", "s");
  l = list();
  ASSERT_EQ(l.size(), 200u);
  EXPECT_EQ(l.front().hash, hash_of(201));
  EXPECT_EQ(l.back().hash, hash_of(1));  // 2 was the oldest
  EXPECT_EQ(stored().size(), 200u);
}

// One row of the poller's table: what was tracked, what the node answers, how many seconds pass
// before the poll, and the state and notification expected after it. An empty note means that no
// notification may be sent.
struct PollCase {
  std::string name;
  std::string kind;
  std::optional<fakes::RpcAnswer> receipt;  // none: the node answers HTTP 500
  std::int64_t age;
  TxStatus status;
  std::optional<std::pair<std::string, std::string>> note;  // title, type
};

// gtest finds this through the argument's namespace and prints the case name in failures instead
// of the struct's bytes.
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

class PollStates : public TxTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollStates, OnePass) {
  const auto& c = GetParam();
  const auto hash = hash_of(7);
  track(app, hash, 1, c.kind, "the summary");
  // track has sent an update of its own. Clearing it here means the counts below cover only what
  // the poll emits.
  events->clear();
  if (c.receipt) {
    receipt(hash, *c.receipt);
  } else {
    node.http_status(500);
  }
  advance_seconds(c.age);
  block_on(poll_once(app));

  const auto tx = only(hash);
  EXPECT_EQ(tx.status, c.status);
  const auto notes = events_named("watcher-notification");
  if (c.status == TxStatus::pending) {
    // The clock has moved since track, so equal times prove that a pending entry was not touched
    // by the pass.
    EXPECT_EQ(tx.updated_at, tx.submitted_at);
    EXPECT_THAT(updates(), IsEmpty());
  } else {
    EXPECT_EQ(tx.updated_at, now());
    ASSERT_EQ(updates().size(), 1u);
    EXPECT_EQ(updates()[0]["status"], std::string(status_text(c.status)));
    EXPECT_EQ(stored()[0]["status"], std::string(status_text(c.status)));
  }
  if (c.note) {
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload["title"], c.note->first);
    EXPECT_EQ(notes[0].payload["type"], c.note->second);
    EXPECT_EQ(notes[0].payload["body"], "the summary");
  } else {
    EXPECT_THAT(notes, IsEmpty());
  }
  // Holds for the error cases as well: a failed request is not repeated within the same pass.
  EXPECT_EQ(node.http_requests(), 1u);
  if (c.receipt) {
    const auto asked = node.calls_of("eth_getTransactionReceipt");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].params, json::array({hash}));
  }
}

// The age limit is exclusive: a null receipt at 7200 seconds stays pending and at 7201 is dropped.
// Both error cases are 9000 seconds old and still pending, because only a null receipt from the
// node counts as not mined, not a failure to ask. A receipt without a status counts as failed, and
// a confirmed approval changes state without a notification.
INSTANTIATE_TEST_SUITE_P(
    Receipts, PollStates,
    ::testing::Values(
        PollCase{"confirmed_swap", "swap", fakes::RpcAnswer::ok({{"status", "0x1"}}), 5, TxStatus::confirmed,
                 std::pair<std::string, std::string>{"Swap confirmed", "order"}},
        PollCase{"reverted_swap", "swap", fakes::RpcAnswer::ok({{"status", "0x0"}}), 5, TxStatus::failed,
                 std::pair<std::string, std::string>{"Swap failed on-chain", "error"}},
        PollCase{"receipt_without_status", "swap", fakes::RpcAnswer::ok({{"blockNumber", "0x1"}}), 5, TxStatus::failed,
                 std::pair<std::string, std::string>{"Swap failed on-chain", "error"}},
        PollCase{"null_at_two_hours", "swap", fakes::RpcAnswer::ok(nullptr), 7200, TxStatus::pending, std::nullopt},
        PollCase{"null_past_two_hours", "swap", fakes::RpcAnswer::ok(nullptr), 7201, TxStatus::dropped,
                 std::pair<std::string, std::string>{"Swap not mined", "error"}},
        PollCase{"confirmed_approval", "approve", fakes::RpcAnswer::ok({{"status", "0x1"}}), 5, TxStatus::confirmed,
                 std::nullopt},
        PollCase{"rpc_error", "swap", fakes::RpcAnswer::fail("unknown"), 9000, TxStatus::pending, std::nullopt},
        PollCase{"http_error", "swap", std::nullopt, 9000, TxStatus::pending, std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Chain 10 gets no explorer link and is never asked about, so its entry stays pending. The first
// pass confirms the other entry and the second has nothing left to ask, which keeps the count at
// one.
TEST_F(TxTest, FinalEntriesAndUnknownChainsAreNeverAsked) {
  track(app, hash_of(1), 10, "swap", "s");
  EXPECT_EQ(list()[0].explorer_url, "");
  track(app, hash_of(2), 1, "swap", "s");
  receipt(hash_of(2), fakes::RpcAnswer::ok({{"status", "0x1"}}));
  block_on(poll_once(app));
  block_on(poll_once(app));
  EXPECT_EQ(node.calls_of("eth_getTransactionReceipt").size(), 1u);
  EXPECT_EQ(only(hash_of(1)).status, TxStatus::pending);
}

TEST_F(TxTest, ResultGoesToTheEntryThatHoldsTheHashWhenTheAnswerArrives) {
  track(app, hash_of(3), 1, "approve", "old");
  receipt(hash_of(3), fakes::RpcAnswer::ok({{"status", "0x1"}}));
  bool retracked = false;
  // Runs while the poll is still waiting for its answer and replaces the entry under the same
  // hash. The poller must therefore look the entry up again by hash once the answer is in, not
  // hold on to the one it started from.
  node.on_arrival([&] {
    if (!retracked) track(app, hash_of(3), 1, "swap", "new");
    retracked = true;
  });
  block_on(poll_once(app));
  const auto tx = only(hash_of(3));
  EXPECT_EQ(tx.summary, "new");
  EXPECT_EQ(tx.status, TxStatus::confirmed);
  // The old entry was an approval, which confirms silently. One notification shows that the kind
  // was read from the new entry.
  EXPECT_EQ(events_named("watcher-notification").size(), 1u);
}

// No file at all and a file without "txs" are both ordinary starts. Neither may leave an
// "unreadable" copy in the folder, which is what the directory scan looks for.
TEST_F(TxTest, EmptyOrMissingStoreStartsEmptyWithoutACopy) {
  init(app);
  EXPECT_THAT(list(), IsEmpty());
  platform::fs::write_file_atomic(dir / "wallet_txs.json", "{}");
  init(app);
  EXPECT_THAT(list(), IsEmpty());
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(HasSubstr("unreadable")));
}

TEST_F(TxTest, InitLoadsStoredListInOrder) {
  track(app, hash_of(1), 1, "approve", "a");
  track(app, hash_of(2), 8453, "swap", "b");
  const auto before = list();
  // Empties the list in memory and leaves the file, so init has to rebuild it as it would after a
  // restart, newest entry first.
  txs::reset();
  init(app);
  EXPECT_EQ(list(), before);
}

TEST_F(TxTest, OneMalformedEntryNeitherEmptiesTheListNorLeavesTheFile) {
  json good = json(nlohmann::ordered_json(TrackedTx{hash_of(1), 1, "swap", "kept", TxStatus::confirmed, 5, 6,
                                                    "https://etherscan.io/tx/" + hash_of(1)}));
  json no_link = good;
  no_link.erase("explorer_url");
  no_link["hash"] = hash_of(2);
  json bad_status = good;
  bad_status["status"] = "mined";
  bad_status["hash"] = hash_of(3);
  json bad_hash = good;
  bad_hash["hash"] = "0x12\"><script>";
  // The hash is well formed and only the link is wrong. Such an entry is kept, but its link is
  // built again from chain and hash, so the stored text never reaches the page.
  json edited_link = good;
  edited_link["hash"] = hash_of(4);
  edited_link["explorer_url"] = "javascript:alert(1)";
  // The "other" member isn't part of the list; it is there to show that a later save carries it
  // over.
  platform::fs::write_file_atomic(dir / "wallet_txs.json",
                                  json{{"other", 1}, {"txs", {good, no_link, bad_status, bad_hash, edited_link}}}.dump());

  ::testing::internal::CaptureStderr();
  init(app);
  const auto log = ::testing::internal::GetCapturedStderr();
  // The number is the zero-based position in the file's list, so 1 is no_link, the second entry.
  EXPECT_THAT(log, HasSubstr("[wallet] tracked transaction 1 in wallet_txs.json skipped: missing field `explorer_url`"));

  const auto l = list();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].summary, "kept");
  EXPECT_EQ(l[1].hash, hash_of(4));
  EXPECT_EQ(l[1].explorer_url, "https://etherscan.io/tx/" + hash_of(4));

  track(app, hash_of(9), 1, "swap", "new");
  const json file = json::parse(platform::fs::read_file(dir / "wallet_txs.json"));
  EXPECT_EQ(file["other"], 1);
  ASSERT_EQ(file["txs"].size(), 6u);  // the new one, the two read, the three kept as they were
  EXPECT_EQ(file["txs"][0]["hash"], hash_of(9));
  // The skipped entries are written back unchanged and in their old order, behind the readable
  // ones. Saving only the parsed list would delete them from the file.
  EXPECT_EQ(file["txs"][3], no_link);
  EXPECT_EQ(file["txs"][4], bad_status);
  EXPECT_EQ(file["txs"][5], bad_hash);
}

TEST_F(TxTest, UnreadableStoreIsCopiedAsideBeforeTheNextSave) {
  struct Case {
    std::string name;
    std::string text;
  };
  // Two ways to be unreadable: text that doesn't parse, and valid JSON whose "txs" is an object
  // where a list is needed.
  for (const auto& c : std::vector<Case>{{"not json", "{\"txs\": [ truncated"},
                                         {"txs not a list", R"({"txs": {"0x1": "pending"}})"}}) {
    // Each case has its own folder. The copy's name is made from now(), so two cases in one folder
    // could claim the same name.
    zavro::test::TempDir folder;
    platform::AppHandle other(events, platform::SettingsStore::open_unshared(folder / "settings.json"), folder.path());
    platform::fs::write_file_atomic(folder / "wallet_txs.json", c.text);
    txs::reset();
    ::testing::internal::CaptureStderr();
    init(other);
    ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(list(), IsEmpty()) << c.name;
    // This is the call that overwrites the store, so the original text survives only if it was
    // copied aside first.
    track(other, hash_of(1), 1, "swap", "s");
    const auto aside = folder / fmt::format("wallet_txs.json.unreadable-{}", now());
    ASSERT_TRUE(std::filesystem::exists(aside)) << c.name;
    EXPECT_EQ(platform::fs::read_file(aside), c.text) << c.name;
  }
}

TEST_F(TxTest, FailedSaveIsLoggedAndTheListKept) {
  // A directory that isn't empty occupies the store's path, so the file cannot be written there.
  // track must log this and carry on, with the entry kept in memory.
  std::filesystem::create_directories(dir / "wallet_txs.json" / "blocked");
  ::testing::internal::CaptureStderr();
  track(app, hash_of(1), 1, "swap", "s");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("[wallet] persist txs failed: "));
  EXPECT_EQ(list().size(), 1u);
}

}  // namespace
}  // namespace zavro::web3::tx
