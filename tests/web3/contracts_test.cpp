// The contract allow-list: per-chain routers, shared contracts, listed
// tokens, and byte comparison whatever the case.

#include "web3/contracts.hpp"

#include <gtest/gtest.h>

#include "web3/chains.hpp"

namespace zavro::web3::contracts {
namespace {

// Parses the text into an address first, so a check compares bytes and the spelling of the address
// has no effect.
bool allowed(std::uint64_t chain, const char* address) { return is_allowed_target(chain, Address::parse(address)); }

TEST(AllowList, ContractsByChain) {
  struct Case {
    const char* name;
    const char* address;
    std::vector<std::uint64_t> allowed_on;
  };
  // The ids of the chain table, for contracts that are allowed on each of them.
  const std::vector<std::uint64_t> all = {1, 42161, 8453, 137, 43114};
  for (const auto& c : std::vector<Case>{
           {"Permit2", "0x000000000022d473030f116ddee9f6b43ac78ba3", all},
           {"SushiSwap", "0xac4c6e212a361c968f1725b4d055b47e63f80b75", all},
           {"Aero", "0x0fef9e88a7b76bcdbf451780c6774fe32965ee98", {1, 8453, 42161}},
           {"Pharaoh", "0x5acc35397d2ce81ac54a4b1c6d9e1fb29f8ec6c6", {43114}},
           {"Pancake Base", "0x678aa4bf4e210cf2166753e054d5b7c31cc7fa86", {8453}},
           {"Pancake Ethereum", "0x13f4ea83d0bd40e75c8222255bc855a974568dd4", {1}},
           {"Uniswap Polygon", "0x1095692a6237d83c6a72f3f5efedb9a670c49223", {137}},
           {"Uniswap Avalanche", "0x94b75331ae8d42c1b61065089b7d48fe14aa73b7", {43114}},
           {"USDC Ethereum", "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", {1}},
           {"Base WETH", "0x4200000000000000000000000000000000000006", {8453}},
           {"a wallet", "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", {}},
       }) {
    // 10 and 56 aren't in the chain table, so even a contract allowed on all five must be refused
    // there.
    for (std::uint64_t chain : {1ull, 42161ull, 8453ull, 137ull, 43114ull, 10ull, 56ull}) {
      // The wallet's row has an empty list, so it is expected to be refused on each chain.
      const bool expected = std::find(c.allowed_on.begin(), c.allowed_on.end(), chain) != c.allowed_on.end();
      EXPECT_EQ(allowed(chain, c.address), expected) << c.name << " on " << chain;
    }
  }
}

TEST(AllowList, EveryListedTokenOfItsChainAndCaseNeverMatters) {
  for (const auto& chain : chains()) {
    for (const auto& token : chain.tokens) {
      std::string upper(token.address);
      // Starts at 2 to leave the prefix in lower case; only the digits after it change.
      for (std::size_t i = 2; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
      EXPECT_TRUE(allowed(chain.id, upper.c_str())) << chain.name << " " << token.symbol;
    }
  }
  // Ethereum's USDC is refused on 42161: being listed counts only on the token's own chain.
  EXPECT_FALSE(allowed(42161, "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48"));
}

}  // namespace
}  // namespace zavro::web3::contracts
