// The chain and token table: order, contents, checksums and JSON form.

#include "web3/chains.hpp"

#include <set>

#include <gtest/gtest.h>

#include "web3/evm_address.hpp"

namespace zavro::web3 {
namespace {

// Rows are compared by position, so moving a chain within the table fails here even if its
// contents stay the same. A token added to a chain also needs its count changed here.
TEST(ChainTable, FiveChainsInTableOrder) {
  struct Row {
    std::uint64_t id;
    std::string key, name, native;
    std::size_t tokens;
  };
  const std::vector<Row> expected = {{1, "ethereum", "Ethereum", "ETH", 13},
                                     {42161, "arbitrum", "Arbitrum", "ETH", 9},
                                     {8453, "base", "Base", "ETH", 7},
                                     {137, "polygon", "Polygon", "POL", 8},
                                     {43114, "avalanche", "Avalanche", "AVAX", 6}};
  ASSERT_EQ(chains().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& c = chains()[i];
    EXPECT_EQ(c.id, expected[i].id);
    EXPECT_EQ(c.key, expected[i].key);
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.native_symbol, expected[i].native);
    EXPECT_EQ(c.tokens.size(), expected[i].tokens);
    // Compares pointers: the lookup must hand out the table's own entry, not a copy with equal
    // fields.
    EXPECT_EQ(chain_by_id(c.id), &c);
    EXPECT_TRUE(c.rpc.starts_with("https://")) << c.rpc;
    EXPECT_TRUE(c.explorer.starts_with("https://")) << c.explorer;
    EXPECT_FALSE(c.explorer.ends_with("/")) << c.explorer;
  }
  // An unknown id gives a null pointer rather than an exception, so callers have to check before
  // they dereference.
  EXPECT_EQ(chain_by_id(10), nullptr);
  EXPECT_EQ(chain_by_id(0), nullptr);
}

TEST(ChainTable, EveryTokenAddressIsInItsChecksumForm) {
  for (const auto& chain : chains()) {
    // Made anew for each chain, so a symbol may recur on other chains but not within one.
    // insert().second is false when the symbol was already there.
    std::set<std::string> symbols;
    for (const auto& token : chain.tokens) {
      EXPECT_TRUE(is_checksummed(token.address)) << chain.name << " " << token.symbol << " " << token.address;
      EXPECT_TRUE(symbols.insert(std::string(token.symbol)).second) << chain.name << " lists " << token.symbol << " twice";
    }
  }
}

// Dereferences the lookup unchecked, so chain_id must be an id from the table.
bool lists(std::uint64_t chain_id, std::string_view symbol) {
  for (const auto& t : chain_by_id(chain_id)->tokens) {
    if (t.symbol == symbol) return true;
  }
  return false;
}

TEST(ChainTable, TokensThatDifferBetweenChains) {
  EXPECT_FALSE(lists(8453, "USDT"));
  for (const auto& chain : chains()) {
    // Comparing two booleans tests both directions: the token has to be on 43114 and absent from
    // the other chains.
    EXPECT_EQ(lists(chain.id, "WETH.e"), chain.id == 43114);
    EXPECT_EQ(lists(chain.id, "BTC.b"), chain.id == 43114);
  }
  EXPECT_EQ(chain_by_id(137)->native_symbol, "POL");
  EXPECT_TRUE(lists(137, "WPOL"));
  const auto& base_weth = chain_by_id(8453)->tokens[1];
  EXPECT_EQ(base_weth.symbol, "WETH");
  // hex() writes lower case, so this equality suits only an address whose checksum form has no
  // capital letter.
  EXPECT_EQ(Address::parse(base_weth.address).hex(), base_weth.address);
  EXPECT_EQ(chain_by_id(43114)->tokens[4].decimals, 8);
}

TEST(ChainTable, JsonFormPutsIdFirstAndTokensLast) {
  // ordered_json keeps insertion order; plain json would sort the keys and hide the order under
  // test.
  const nlohmann::ordered_json j = *chain_by_id(1);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "key", "name", "native_symbol", "rpc", "explorer", "tokens"}));
  EXPECT_EQ(j["id"], 1);
  ASSERT_EQ(j["tokens"].size(), 13u);
  EXPECT_EQ(j["tokens"][0].dump(), R"({"symbol":"USDC","address":"0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48","decimals":6})");
}

}  // namespace
}  // namespace zavro::web3
