/*
 * Checks the commands that save, clear and report stored credentials, called by name on an app
 * with an in-memory keychain. Data goes from the JSON arguments through trimming and a check of
 * the account name into the vault, and a global flag records that account data changed. A save
 * that fails leaves the flag alone, while a clear sets it even when the delete fails; a refused
 * name changes nothing. Environment values can be read back, whereas key_status tells only whether
 * an item is present.
 */
#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "commands/keys.hpp"
#include "fakes/test_app.hpp"
#include "sync/writer_flag.hpp"

namespace zavro::commands::keys {
namespace {

using nlohmann::json;
using test::call;
using Op = platform::keychain::MemoryKeychain::Op;
namespace vault = zavro::vault::keychain_backend;

class Keys : public testing::Test {
 protected:
  // DIRTY is shared by the whole process, so without this reset a test could pass on the flag left
  // by an earlier one.
  void SetUp() override { sync::writer::DIRTY.store(false); }
  bool dirty() const { return sync::writer::DIRTY.load(); }
  test::TestApp t;
};

TEST_F(Keys, SaveTrimsStoresAndMarksTheAccountChanged) {
  auto reply = call(t.app, "save_keys", {{"keys", {{"okx_api_key", "  key  "}, {"okx_passphrase", "\tpass\n"}}}});
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_EQ(vault::get_key("okx_api_key"), "key");
  EXPECT_EQ(vault::get_key("okx_passphrase"), "pass");
  EXPECT_TRUE(dirty());
}

TEST_F(Keys, BlankValuesAreSkippedBeforeTheNameIsLookedAt) {
  vault::save_key("okx_api_key", "kept");
  // Blank values drop out before the name check, so "not_listed" causes no refusal and a blank
  // cannot erase a stored key.
  EXPECT_TRUE(call(t.app, "save_keys", {{"keys", {{"okx_api_key", "   "}, {"not_listed", ""}}}}).ok);
  EXPECT_EQ(vault::get_key("okx_api_key"), "kept");
  EXPECT_TRUE(call(t.app, "save_keys", {{"keys", json::object()}}).ok);
  // The flag is set although neither call stored anything.
  EXPECT_TRUE(dirty());
}

TEST_F(Keys, RefusalsAnswerTheirMessage) {
  struct Case {
    const char* command;
    json args;
    std::string answer;
    bool marks_changed;
  };
  // Names and argument types are checked before the vault is touched, so none of these rows may
  // store anything or set the flag.
  const std::vector<Case> cases = {
      {"save_keys", {{"keys", {{"mobile_bridge_token", "x"}}}}, "Unknown account id: mobile_bridge_token", false},
      {"save_keys", {{"keys", {{"okx_api_key", 5}}}},
       "invalid args `keys` for command `save_keys`: invalid type: integer `5`, expected a string", false},
      {"clear_key", {{"account", "zavro_session_token"}}, "Unknown account id: zavro_session_token", false},
      {"clear_key", json::object(),
       "invalid args `account` for command `clear_key`: command clear_key missing required key account", false},
      {"get_account_value", {{"account", "okx_api_key"}}, "not exposed: okx_api_key", false},
      {"get_account_value", {{"account", "hyperliquid_agent"}}, "not exposed: hyperliquid_agent", false},
  };
  for (const auto& c : cases) {
    sync::writer::DIRTY.store(false);
    auto reply = call(t.app, c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.value, c.answer);
    EXPECT_EQ(dirty(), c.marks_changed) << c.answer;
  }
  EXPECT_TRUE(t.keychain->items().empty());
}

TEST_F(Keys, VaultFailuresAreAnsweredAndClearAlwaysMarksChanged) {
  t.keychain->fail(Op::Write, "okx_api_key");
  auto save = call(t.app, "save_keys", {{"keys", {{"okx_api_key", "k"}}}});
  EXPECT_EQ(save.value, "keychain write failed for okx_api_key: injected failure");
  EXPECT_FALSE(dirty());

  t.keychain->fail(Op::Remove, "okx_api_key");
  auto clear = call(t.app, "clear_key", {{"account", "okx_api_key"}});
  EXPECT_EQ(clear.value, "keychain delete failed for okx_api_key: injected failure");
  EXPECT_TRUE(dirty());
}

TEST_F(Keys, ClearRemovesChunkedValuesAndNothingIsFine) {
  // A value this long may fill several keychain items; the empty keychain afterwards shows that
  // none of them is left behind.
  vault::save_key("kalshi_private_key_pem", std::string(2500, 'P'));
  EXPECT_TRUE(call(t.app, "clear_key", {{"account", "kalshi_private_key_pem"}}).ok);
  EXPECT_TRUE(t.keychain->items().empty());
  // The clear above has set the flag, so it is reset to show that clearing an absent key sets it
  // too.
  sync::writer::DIRTY.store(false);
  EXPECT_TRUE(call(t.app, "clear_key", {{"account", "okx_api_key"}}).ok);
  EXPECT_TRUE(dirty());
}

TEST_F(Keys, StatusHasEveryNameAndNoSecret) {
  vault::save_key("kalshi_private_key_pem", std::string(2500, 'P'));
  vault::save_key("coinbase_oauth", "{\"access_token\":\"t\"}");
  vault::save_key("mobile_bridge_token", "internal");
  const auto status = call(t.app, "key_status").value;
  ASSERT_EQ(status.size(), 42u);
  for (const auto& [name, present] : status.items()) {
    ASSERT_TRUE(present.is_boolean()) << name;
    // Of the listed names only the two stored ones report true; mobile_bridge_token is stored as
    // well but must not be listed.
    const bool expected = name == "kalshi_private_key_pem" || name == "coinbase_oauth";
    EXPECT_EQ(present.get<bool>(), expected) << name;
  }
  EXPECT_TRUE(status.contains("hyperliquid_trading"));
  EXPECT_TRUE(status.contains("definitive_api_key"));
  EXPECT_FALSE(status.contains("mobile_bridge_token"));
}

TEST_F(Keys, OnlyTheEnvironmentNamesReadBack) {
  EXPECT_TRUE(call(t.app, "get_account_value", {{"account", "okx_environment"}}).value.is_null());
  // The spaces are trimmed on save, so the value reads back as "production".
  ASSERT_TRUE(call(t.app, "save_keys", {{"keys", {{"kalshi_environment", " production "}}}}).ok);
  EXPECT_EQ(call(t.app, "get_account_value", {{"account", "kalshi_environment"}}).value, "production");
}

}  // namespace
}  // namespace zavro::commands::keys
