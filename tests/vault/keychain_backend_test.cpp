/*
 * Checks how secrets are saved in, read from and deleted from a keychain, and how a plaintext
 * vault.json is moved into it. The fixtures choose the keychain with use_keychain, or through the
 * test app, before the first call, since the vault functions take only a key name. Values above
 * 1000 characters are split into numbered pieces, with a marker holding their count under the key
 * itself. The tests therefore compare the public functions with the raw keychain entries, and
 * inject failures at single accounts to see what is reported and what survives.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/test_app.hpp"
#include "platform/fs.hpp"
#include "platform/keychain.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::vault::keychain_backend {
namespace {

using platform::keychain::MemoryKeychain;
using Op = MemoryKeychain::Op;

// n counts units, not bytes: a two-byte character repeated 1001 times gives 2002 bytes but 1001
// characters, which is the difference the chunking tests rely on.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// ------------------------------------------------------------ the contract,
// run against the in-memory keychain and, in the Secret Service test entry,
// against a real one.

enum class Backend { Memory, SecretService };

// Each test runs once per backend. Keys must come from name(), which records them for TearDown;
// with a real Secret Service, entries made under other names would outlive the test.
class VaultContract : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (GetParam() == Backend::SecretService) {
      // The skip leaves SetUp before a keychain is chosen. TearDown still runs, but names_ is
      // empty then, so it touches nothing.
      if (!std::getenv("HELIX_TEST_SECRET_SERVICE")) GTEST_SKIP() << "needs a Secret Service session";
      use_keychain(platform::keychain::secret_service());
    } else {
      use_keychain(std::make_shared<MemoryKeychain>());
    }
  }
  void TearDown() override {
    for (const auto& name : names_) {
      // A failing delete is swallowed so that the remaining names are still removed.
      try {
        delete_key(name);
      } catch (const std::exception&) {
      }
    }
  }
  // A key name used by this test, removed afterwards.
  std::string name(const std::string& base) {
    names_.push_back("helix_test_" + base);
    return names_.back();
  }

 private:
  std::vector<std::string> names_;
};

TEST_P(VaultContract, StoresReadsReplacesAndDeletesShortValues) {
  auto key = name("short");
  // An absent key reads as nullopt, whereas a saved empty text further down reads as "". The two
  // must stay distinguishable.
  EXPECT_EQ(get_key(key), std::nullopt);
  EXPECT_FALSE(has_key(key));
  save_key(key, "secret one");
  EXPECT_TRUE(has_key(key));
  EXPECT_EQ(get_key(key), "secret one");
  save_key(key, "");
  EXPECT_EQ(get_key(key), "") << "an empty text is a value";
  save_key(key, "  spaced  ");
  EXPECT_EQ(get_key(key), "  spaced  ");
  delete_key(key);
  EXPECT_EQ(get_key(key), std::nullopt);
  EXPECT_NO_THROW(delete_key(key)) << "deleting nothing succeeds";
}

TEST_P(VaultContract, ChunksByCharactersNotBytes) {
  struct Case {
    std::string value;
    std::size_t pieces;  // 0: stored whole
  };
  // All cases reuse one key, so each save also replaces the value before it: going from two pieces
  // back to a whole value must clear piece 0. The limit is 1000 characters, so 1001 gives pieces
  // of 1000 and 1, and 2500 gives 1000, 1000 and 500.
  const std::vector<Case> cases = {
      {repeat("a", 1000), 0},
      {repeat("a", 1001), 2},
      {repeat("\xF0\x9F\x92\xB0", 1000), 0},  // 4000 bytes, 1000 characters
      {repeat("\xC3\xA9", 1001), 2},
      {repeat("x", 2500), 3},
  };
  auto key = name("chunks");
  auto kc = keychain();
  for (const auto& c : cases) {
    save_key(key, c.value);
    EXPECT_EQ(get_key(key), c.value);
    EXPECT_TRUE(has_key(key));
    // Reads the raw entry under the key, which is the value itself when stored whole and the
    // marker with the piece count when split.
    auto main = kc->read(key);
    ASSERT_TRUE(main);
    if (c.pieces == 0) {
      EXPECT_EQ(*main, c.value);
      EXPECT_EQ(kc->read(chunk_account(key, 0)), std::nullopt);
    } else {
      EXPECT_EQ(*main, std::string(kMarkerPrefix) + std::to_string(c.pieces));
      // Pieces are numbered from 0, so with three pieces number 2 must exist and number 3 must
      // not.
      EXPECT_TRUE(kc->read(chunk_account(key, c.pieces - 1)));
      EXPECT_EQ(kc->read(chunk_account(key, c.pieces)), std::nullopt) << "no stale piece after the last";
    }
  }
}

TEST_P(VaultContract, PiecesHoldAThousandCharactersEach) {
  auto key = name("pem");
  // Different letters on each side of the 1000-character borders show a piece that starts or ends
  // one character off.
  const std::string pem = repeat("A", 1000) + repeat("B", 1000) + repeat("C", 500);
  save_key(key, pem);
  auto kc = keychain();
  EXPECT_EQ(kc->read(chunk_account(key, 0)), repeat("A", 1000));
  EXPECT_EQ(kc->read(chunk_account(key, 1)), repeat("B", 1000));
  EXPECT_EQ(kc->read(chunk_account(key, 2)), repeat("C", 500));
  // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
  // "c" of chunk and the 7 would become part of the escapes.
  EXPECT_EQ(chunk_account("k", 7), std::string("k\x01" "chunk\x01" "7"));
}

TEST_P(VaultContract, ReplacingLeavesNoStalePieces) {
  auto key = name("replace");
  auto kc = keychain();
  // 4500 characters fill pieces 0 to 4 and 2500 fill 0 to 2, so the second save has to remove 3
  // and 4. The short value then has to remove the rest.
  save_key(key, repeat("5", 4500));  // five pieces
  save_key(key, repeat("3", 2500));  // three pieces
  EXPECT_EQ(get_key(key), repeat("3", 2500));
  EXPECT_EQ(kc->read(chunk_account(key, 3)), std::nullopt);
  EXPECT_EQ(kc->read(chunk_account(key, 4)), std::nullopt);
  save_key(key, "short now");
  EXPECT_EQ(get_key(key), "short now");
  EXPECT_EQ(kc->read(chunk_account(key, 0)), std::nullopt);
}

TEST_P(VaultContract, DeleteRemovesEveryPiece) {
  auto key = name("delete");
  auto kc = keychain();
  // 3001 characters make four pieces, 0 to 3. The loop below looks one number further than the
  // last.
  save_key(key, repeat("z", 3001));
  delete_key(key);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kc->read(chunk_account(key, i)), std::nullopt) << i;
  EXPECT_EQ(kc->read(key), std::nullopt);
}

TEST_P(VaultContract, ReadsMarkersWrittenByHand) {
  struct Case {
    std::string count;
    std::optional<std::string> value;  // nothing: the corrupt-marker error
  };
  // The count may carry a plus sign, but not a minus, a space, trailing letters or nothing at all.
  // Zero is valid and reads as an empty text, even though pieces exist. The last count is 2 to the
  // power of 64, one more than an unsigned 64-bit number can hold, and must be refused rather than
  // wrap to 0.
  const std::vector<Case> cases = {
      {"0", ""}, {"+2", "p0p1"}, {"2", "p0p1"}, {"", std::nullopt}, {"+", std::nullopt},
      {"-1", std::nullopt}, {"2x", std::nullopt}, {" 2", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  auto key = name("marker");
  auto kc = keychain();
  // Both pieces stay in place for all the cases, so an error can only come from the marker.
  kc->write(chunk_account(key, 0), "p0");
  kc->write(chunk_account(key, 1), "p1");
  for (const auto& c : cases) {
    kc->write(key, std::string(kMarkerPrefix) + c.count);
    if (c.value) {
      EXPECT_EQ(get_key(key), *c.value) << c.count;
    } else {
      try {
        get_key(key);
        ADD_FAILURE() << "count " << c.count << " read";
      } catch (const VaultError& e) {
        EXPECT_STREQ(e.what(), ("corrupt chunk marker for " + key).c_str());
      }
    }
  }
}

TEST_P(VaultContract, AMarkerWithoutItsPiecesIsPresentButUnreadable) {
  auto key = name("orphan");
  // Only the marker is written. has_key still answers true, so a true answer doesn't promise that
  // get_key will succeed; reading stops at the first missing piece, number 0 of 2.
  keychain()->write(key, std::string(kMarkerPrefix) + "2");
  EXPECT_TRUE(has_key(key));
  try {
    get_key(key);
    ADD_FAILURE();
  } catch (const VaultError& e) {
    EXPECT_STREQ(e.what(), ("missing chunk 0/2 for " + key).c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Memory, VaultContract, testing::Values(Backend::Memory));
// These instances are listed in every run but skip themselves unless HELIX_TEST_SECRET_SERVICE is
// set.
INSTANTIATE_TEST_SUITE_P(SecretService, VaultContract, testing::Values(Backend::SecretService));

// ------------------------------------------------------------ keychain faults

class VaultFaults : public testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one starts with an empty keychain and
  // no injected failures. kc is kept to inject failures and to look at the raw entries.
  void SetUp() override { use_keychain(kc); }
  std::shared_ptr<MemoryKeychain> kc = std::make_shared<MemoryKeychain>();
};

// Returns the text of a VaultError, or "" if nothing was thrown. Other exception types pass
// through and fail the test.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const VaultError& e) {
    return e.what();
  }
  return "";
}

TEST_F(VaultFaults, FailuresCarryTheKeyNameNeverTheValue) {
  struct Case {
    Op op;
    std::string account;
    std::function<void()> action;
    std::string message;
  };
  // 1500 characters make two pieces and a marker, so one save can fail either at piece 1 or at the
  // marker. The first message names the chunk, the second only the key.
  const std::string long_value = repeat("s", 1500);
  const std::vector<Case> cases = {
      {Op::Read, "k", [] { get_key("k"); }, "keychain read failed for k: injected failure"},
      {Op::Write, "k", [] { save_key("k", "value"); }, "keychain write failed for k: injected failure"},
      {Op::Write, chunk_account("k", 1), [&] { save_key("k", long_value); },
       "keychain write failed for k chunk 1: injected failure"},
      {Op::Write, "k", [&] { save_key("k", long_value); }, "keychain write failed for k: injected failure"},
      {Op::Remove, "k", [] { delete_key("k"); }, "keychain delete failed for k: injected failure"},
  };
  for (const auto& c : cases) {
    // Failures are dropped before each case, so only the account under test can fail.
    kc->clear_failures();
    kc->fail(c.op, c.account);
    EXPECT_EQ(message_of(c.action), c.message);
  }
  kc->clear_failures();
  // The value has to be stored whole before the read failure is set, so that get_key finds a valid
  // marker and piece 0 and fails only at piece 1.
  save_key("k", long_value);
  kc->fail(Op::Read, chunk_account("k", 1));
  EXPECT_EQ(message_of([] { get_key("k"); }), "keychain read failed for k chunk 1: injected failure");
  EXPECT_EQ(message_of([] { get_key(""); }), "keychain entry error: account name is empty");
  EXPECT_EQ(message_of([] { save_key("", "v"); }), "keychain entry error: account name is empty");
  // Reading or saving under an empty name throws, but has_key answers false.
  EXPECT_FALSE(has_key(""));
}

// Old and new pieces use the same numbered accounts, so a replacement that stops part-way could
// leave a mix of both. The rule checked here is that save_key throws and the previous value still
// reads back complete.
TEST_F(VaultFaults, AFailedReplacementKeepsThePreviousValue) {
  const std::string old_chunked = repeat("o", 2500);
  struct Case {
    std::string previous;
    std::string replacement;
    std::string failing_account;
  };
  // The first case replaces three pieces with four and fails at the third write of a piece. The
  // second and third fail at the key's own entry, and the last goes from a whole value to three
  // pieces and fails at the second.
  const std::vector<Case> cases = {
      {old_chunked, repeat("n", 3500), chunk_account("k", 2)},  // a piece fails part-way
      {old_chunked, repeat("n", 1200), "k"},                    // the new marker fails
      {old_chunked, "short", "k"},                              // the short value fails
      {"short", repeat("n", 2100), chunk_account("k", 1)},      // short to chunked
  };
  for (const auto& c : cases) {
    kc->clear_failures();
    save_key("k", c.previous);
    kc->fail(Op::Write, c.failing_account);
    EXPECT_THROW(save_key("k", c.replacement), VaultError);
    kc->clear_failures();
    EXPECT_EQ(get_key("k"), c.previous) << "replacing with " << c.replacement.size() << " characters";
  }
}

TEST_F(VaultFaults, ACountedPieceBehindAGapIsStillDeleted) {
  save_key("k", repeat("g", 3000));
  // Of pieces 0, 1 and 2 the middle one is taken away. Deleting has to go by the count in the
  // marker: stopping at the first gap would leave piece 2 behind with nothing pointing to it.
  kc->remove(chunk_account("k", 1));
  delete_key("k");
  EXPECT_TRUE(kc->items().empty());
}

TEST_F(VaultFaults, APieceThatCannotBeDeletedIsReported) {
  // Two pieces, 0 and 1; the failure on the last one must reach the caller instead of being passed
  // over.
  save_key("k", repeat("g", 2000));
  kc->fail(Op::Remove, chunk_account("k", 1));
  EXPECT_EQ(message_of([] { delete_key("k"); }), "keychain delete failed for k chunk 1: injected failure");
}

// ------------------------------------------------------------ migration

class Migration : public testing::Test {
 protected:
  // init reports what it did on stderr, so the captured text is the result the tests compare. It
  // can be called again in one test to act as the next start of the app.
  std::string run_init() {
    testing::internal::CaptureStderr();
    init(t.app);
    return testing::internal::GetCapturedStderr();
  }
  std::filesystem::path file() const { return t.dir / "vault.json"; }
  test::TestApp t;
};

TEST_F(Migration, WithoutALegacyFileSaysNothing) { EXPECT_EQ(run_init(), ""); }

TEST_F(Migration, MovesEverySecretAndRemovesTheFile) {
  platform::fs::write_file_atomic(file(), R"({"okx_api_key":" k ","okx_secret_key":"s","blank":"  "})", 0600);
  // The count of 3 includes the blank member, although a value of spaces only isn't stored. Blank
  // means nothing left after trimming, yet " k " keeps its spaces.
  EXPECT_EQ(run_init(), "vault: migrated 3 key(s) to OS keychain; removed plaintext vault.json\n");
  EXPECT_EQ(get_key("okx_api_key"), " k ") << "values move exactly as read";
  EXPECT_EQ(get_key("okx_secret_key"), "s");
  EXPECT_FALSE(has_key("blank"));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Migration, AllBlankMembersStillRemoveTheFile) {
  platform::fs::write_file_atomic(file(), R"({"a":"","b":" "})", 0600);
  EXPECT_EQ(run_init(), "vault: migrated 2 key(s) to OS keychain; removed plaintext vault.json\n");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// The file starts with mode 0644 and two secrets. After one write fails, it must hold only the
// secret that wasn't moved, readable and writable by the owner alone.
TEST_F(Migration, KeepsOnlyTheUnmigratedSecretsOnDisk) {
  platform::fs::write_file_atomic(file(), R"({"good":"g","bad":"b"})", 0644);
  t.keychain->fail(Op::Write, "bad");
  EXPECT_EQ(run_init(),
            "vault: failed migrating key 'bad' to keychain: keychain write failed for bad: injected failure\n"
            "vault: legacy migration incomplete; leaving vault.json in place for retry\n");
  EXPECT_EQ(get_key("good"), "g");
  EXPECT_EQ(nlohmann::json::parse(platform::fs::read_file(file())), (nlohmann::json{{"bad", "b"}}));
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // With the failure gone, a second init picks up the remaining member: one key is moved, not two,
  // and the file goes.
  t.keychain->clear_failures();
  EXPECT_EQ(run_init(), "vault: migrated 1 key(s) to OS keychain; removed plaintext vault.json\n");
  EXPECT_EQ(get_key("bad"), "b");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(Migration, LeavesAFileItCannotReadAsTexts) {
  // Three ways to be unreadable: no JSON, JSON that isn't an object, and an object whose member
  // isn't a text. In each case the file must stay byte for byte and nothing may reach the
  // keychain.
  for (const char* text : {"not json", "[1,2]", R"({"a":1})"}) {
    platform::fs::write_file_atomic(file(), text, 0600);
    EXPECT_THAT(run_init(), testing::HasSubstr("leaving it in place")) << text;
    EXPECT_EQ(platform::fs::read_file(file()), text);
  }
  EXPECT_TRUE(t.keychain->items().empty());
}

TEST_F(Migration, WithoutADataFolderDoesNothing) {
  // This handle shares the fixture's events and settings, but its last argument, the folder, is
  // left empty.
  platform::AppHandle no_dir(t.events, t.app.settings_ptr(), {});
  testing::internal::CaptureStderr();
  init(no_dir);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zavro::vault::keychain_backend
