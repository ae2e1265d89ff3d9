// The stored agent: parse_hex, the keychain read at most once, broken items,
// and the order of keychain and cache changes.

#include "web3/hyperliquid_agent.hpp"

#include <gmock/gmock.h>

#include "platform/crypto.hpp"
#include "support.hpp"

namespace zavro::web3::hyperliquid {
namespace {

using Op = platform::keychain::MemoryKeychain::Op;

// Covers how a trader, an agent key with its account, moves between two keychain items and a
// process-wide cell. trader() fills the cell from the keychain and later calls answer from the
// cell, so the fixture resets it before and after each test. store_trader() and forget_trader()
// change the keychain first, and a failure there leaves the cell as it was. parse_hex trims outer
// blanks, strips repeated 0x prefixes and returns no value, not an empty one, for malformed text.
TEST(ParseHex, Forms) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  for (const auto& c : std::vector<Case>{
           {"0x0102", std::string("\x01\x02")},
           {"  0x0x0A0b \t", std::string("\x0a\x0b")},
           {"0102", std::string("\x01\x02")},
           {"", std::string()},
           {"0x", std::string()},
           {"0x012", std::nullopt},
           {"0X0102", std::nullopt},
           {"0x01zz", std::nullopt},
           {"0x01 02", std::nullopt},
       }) {
    EXPECT_EQ(parse_hex(c.text), c.bytes) << c.text;
  }
}

class TraderCache : public web3::test::WalletTest {
 protected:
  TraderCache() { trader_cell::reset(); }
  ~TraderCache() override { trader_cell::reset(); }
  // Writes the items directly, past store_trader(), so the cell stays empty and the next trader()
  // has to read the keychain.
  void store_items(const std::string& key, const std::string& account) {
    keychain->write("hyperliquid_agent_key", key);
    keychain->write("hyperliquid_account", account);
  }
  const std::string secret = platform::crypto::keccak256("agent");
  const std::string key_hex = "0x" + platform::crypto::hex_encode(secret);
};

TEST_F(TraderCache, BrokenItemsMeanNoAgent) {
  struct Case {
    std::string name;
    std::optional<std::string> key;
    std::optional<std::string> account;
  };
  // The key of 64 f digits has the right length but exceeds the order of the curve, so it is no
  // valid private key.
  for (const auto& c : std::vector<Case>{
           {"nothing stored", std::nullopt, std::nullopt},
           {"no account", "0x" + std::string(64, '1'), std::nullopt},
           {"short account", "0x" + std::string(64, '1'), "0x1234"},
           {"key not hex", "0xzz", "0x" + std::string(40, 'a')},
           {"key out of range", "0x" + std::string(64, 'f'), "0x" + std::string(40, 'a')},
           {"key too short", "0x01", "0x" + std::string(40, 'a')},
       }) {
    // A result cached for the case before could otherwise answer for this one; the removals
    // likewise keep old items from filling in for a missing one.
    trader_cell::reset();
    keychain->remove("hyperliquid_agent_key");
    keychain->remove("hyperliquid_account");
    if (c.key) keychain->write("hyperliquid_agent_key", *c.key);
    if (c.account) keychain->write("hyperliquid_account", *c.account);
    EXPECT_FALSE(trader()) << c.name;
    EXPECT_FALSE(status().enabled) << c.name;
  }
  trader_cell::reset();
  // A keychain that cannot be read counts as no agent; the error does not reach the caller.
  keychain->fail(Op::Read, "hyperliquid_agent_key");
  EXPECT_FALSE(trader());
}

TEST_F(TraderCache, ReadOnceFromTheKeychain) {
  // The account may carry an upper-case 0X and upper-case digits; status() gives it back in lower
  // case.
  store_items(key_hex, "0X" + std::string(40, 'A'));
  const auto t = trader();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->agent.address(), AgentKey::from_bytes(secret).address());
  EXPECT_EQ(status().account, "0x" + std::string(40, 'a'));
  keychain->remove("hyperliquid_agent_key");
  EXPECT_TRUE(trader());  // the cache, not the keychain, answers from now on
}

TEST_F(TraderCache, StoreWritesTheKeychainBeforeTheCache) {
  const Trader t{AgentKey::from_bytes(secret), Address::parse("0x" + std::string(40, 'b'))};
  keychain->fail(Op::Write, "hyperliquid_account");
  EXPECT_THROW(store_trader(t), std::exception);
  // Had the cell been set before the writes, this would return a trader that the keychain does not
  // fully hold.
  EXPECT_FALSE(trader());
  keychain->clear_failures();
  store_trader(t);
  EXPECT_EQ(keychain->items().at("hyperliquid_agent_key"), key_hex);
  EXPECT_EQ(keychain->items().at("hyperliquid_account"), "0x" + std::string(40, 'b'));
  EXPECT_TRUE(trader());

  keychain->fail(Op::Remove, "hyperliquid_account");
  EXPECT_THROW(forget_trader(), std::exception);
  EXPECT_TRUE(trader());  // the cache stays as it was
  keychain->clear_failures();
  forget_trader();
  EXPECT_FALSE(trader());
  EXPECT_TRUE(keychain->items().empty());
}

}  // namespace
}  // namespace zavro::web3::hyperliquid
