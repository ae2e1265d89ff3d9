/*
 * Holds the chain and token table as compile-time constants and gives out views of it. Each chain
 * row points at its token array, and chains() and chain_by_id() return a span or pointer into the
 * same static storage, so callers may keep them for the whole run. Nothing here changes at run
 * time, so no locking is needed. The to_json functions copy the entries into JSON that owns its
 * text.
 */
#include "web3/chains.hpp"

#include <array>
#include <string>

namespace zavro::web3 {

namespace {

// The decimals must match the token contract, since balances divides the raw amount by that power
// of ten: listing USDC with 18 instead of 6 would show a trillionth of the holding. A row also has
// a second effect: is_allowed_target accepts its address as a transaction target on this chain.
// The array size is deduced, so a new row needs no count changed.
constexpr std::array kEthereumTokens = {
    Token{"USDC", "0xA0b86991c6218b36c1d19D4a2e9Eb0cE3606eB48", 6},
    Token{"USDT", "0xdAC17F958D2ee523a2206206994597C13D831ec7", 6},
    Token{"WETH", "0xC02aaA39b223FE8D0A0e5C4F27eAD9083C756Cc2", 18},
    Token{"WBTC", "0x2260FAC5E5542a773Aa44fBCfeDf7C193bc2C599", 8},
    Token{"DAI", "0x6B175474E89094C44Da98b954EedeAC495271d0F", 18},
    Token{"SHIB", "0x95aD61b0a150d79219dCF64E1E6Cc01f0B64C4cE", 18},
    Token{"PEPE", "0x6982508145454Ce325dDbE47a25d4ec3d2311933", 18},
    Token{"LINK", "0x514910771AF9Ca656af840dff83E8264EcF986CA", 18},
    Token{"UNI", "0x1f9840a85d5aF5bf1D1762F925BDADdC4201F984", 18},
    Token{"AAVE", "0x7Fc66500c84A76Ad7e9c93437bFc5Ac33E2DDaE9", 18},
    Token{"LDO", "0x5A98FcBEA516Cf06857215779Fd812CA3beF1B32", 18},
    Token{"ONDO", "0xfAbA6f8e4a5E8Ab82F62fe7C39859FA577269BE3", 18},
    Token{"ENA", "0x57e114B691Db790C35207b2e685D4A43181e6061", 18},
};

// Token addresses belong to one chain: USDC and WETH have other addresses here than on Ethereum,
// so rows cannot be copied across.
constexpr std::array kArbitrumTokens = {
    Token{"USDC", "0xaf88d065e77c8cC2239327C5EDb3A432268e5831", 6},
    Token{"USDT", "0xFd086bC7CD5C481DCC9C85ebE478A1C0b69FCbb9", 6},
    Token{"WETH", "0x82aF49447D8a07e3bd95BD0d56f35241523fBab1", 18},
    Token{"WBTC", "0x2f2a2543B76A4166549F7aaB2e75Bef0aefC5B0f", 8},
    Token{"ARB", "0x912CE59144191C1204E64559FE8253a0e49E6548", 18},
    Token{"LINK", "0xf97f4df75117a78c1A5a0DBb814Af92458539FB4", 18},
    Token{"UNI", "0xFa7F8980b0f1E64A2062791cc3b0871572f1F7f0", 18},
    Token{"GMX", "0xfc5A1A6EB076a2C7aD06eD22C90d7E710E35ad0a", 18},
    Token{"PENDLE", "0x0c880f6761F1af8d9Aa9C466984b80DAb9a8c9e8", 18},
};

// cbBTC has 8 decimals, like WBTC in the other tables, not the 18 of most tokens.
constexpr std::array kBaseTokens = {
    Token{"USDC", "0x833589fCD6eDb6E08f4c7C32D4f71b54bdA02913", 6},
    Token{"WETH", "0x4200000000000000000000000000000000000006", 18},
    Token{"cbBTC", "0xcbB7C0000aB88B473b1f5aFd9ef808440eed33Bf", 8},
    Token{"AERO", "0x940181a94A35A4569E4529A3CDfB74e38FD98631", 18},
    Token{"DEGEN", "0x4ed4E862860beD51a9570b96d89aF5E1B0Efefed", 18},
    Token{"BRETT", "0x532f27101965dd16442E59d40670FaF5eBB142E4", 18},
    Token{"VIRTUAL", "0x0b3e328455c4059EEb9e3f84b5543F74E24e7E1b", 18},
};

// WPOL is the wrapped token and is read as a contract; the native POL balance is read separately
// and has no row.
constexpr std::array kPolygonTokens = {
    Token{"USDC", "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359", 6},
    Token{"USDT", "0xc2132D05D31c914a87C6611C10748AEb04B58e8F", 6},
    Token{"WETH", "0x7ceB23fD6bC0adD59E62ac25578270cFf1b9f619", 18},
    Token{"WBTC", "0x1BFD67037B42Cf73acF2047067bd4F2C47D9BfD6", 8},
    Token{"WPOL", "0x0d500B1d8E8eF31E21C99d1Db9A6444d3ADf1270", 18},
    Token{"LINK", "0x53E0bca35eC356BD5ddDFebbD1Fc0fD03FaBad39", 18},
    Token{"AAVE", "0xD6DF932A45C0f255f85145f286eA0b292B21C90B", 18},
    Token{"UNI", "0xb33EaAd8d922B1083446DC23f610c2567fB5180f", 18},
};

// The symbols WETH.e and BTC.b keep their suffixes, so a lookup for plain WETH or WBTC finds
// nothing in this table.
constexpr std::array kAvalancheTokens = {
    Token{"USDC", "0xB97EF9Ef8734C71904D8002F8b6Bc66Dd9c48a6E", 6},
    Token{"USDT", "0x9702230A8Ea53601f5cD2dc00fDBc13d4dF4A8c7", 6},
    Token{"WAVAX", "0xB31f66AA3C1e785363F0875A1B74E27b85FD66c7", 18},
    Token{"WETH.e", "0x49D5c2BdFfac6CE2BFdB6640F4F80f226bc10bAB", 18},
    Token{"BTC.b", "0x152b9d0FdC40C096757F570A51E494bd4b943E50", 8},
    Token{"JOE", "0x6e84a6216eA6dACC71eE8E6b0a5B7322EEbC0fDd", 18},
};

// The row order is visible outside: balances reports chains in it. Ids must be unique, because
// chain_by_id returns the first match. The native symbol cannot identify a chain, as Ethereum,
// Arbitrum and Base all use ETH. The token arrays have to be defined above, since the rows hold
// spans over them.
constexpr std::array kChains = {
    Chain{"ethereum", "Ethereum", "ETH", "https://ethereum-rpc.publicnode.com", "https://etherscan.io",
          kEthereumTokens, 1},
    Chain{"arbitrum", "Arbitrum", "ETH", "https://arb1.arbitrum.io/rpc", "https://arbiscan.io", kArbitrumTokens,
          42161},
    Chain{"base", "Base", "ETH", "https://mainnet.base.org", "https://basescan.org", kBaseTokens, 8453},
    Chain{"polygon", "Polygon", "POL", "https://polygon-bor-rpc.publicnode.com", "https://polygonscan.com",
          kPolygonTokens, 137},
    Chain{"avalanche", "Avalanche", "AVAX", "https://api.avax.network/ext/bc/C/rpc", "https://snowtrace.io",
          kAvalancheTokens, 43114},
};

}  // namespace

std::span<const Chain> chains() { return kChains; }

// A plain scan, which is enough for five rows. Callers must check for nullptr: id 10, for example,
// is not in the table.
const Chain* chain_by_id(std::uint64_t id) {
  for (const auto& chain : kChains) {
    if (chain.id == id) return &chain;
  }
  return nullptr;
}

void to_json(nlohmann::ordered_json& j, const Token& token) {
  j = nlohmann::ordered_json::object();
  j["symbol"] = std::string(token.symbol);
  j["address"] = std::string(token.address);
  j["decimals"] = token.decimals;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
void to_json(nlohmann::ordered_json& j, const Chain& chain) {
  j = nlohmann::ordered_json::object();
  j["id"] = chain.id;
  j["key"] = std::string(chain.key);
  j["name"] = std::string(chain.name);
  j["native_symbol"] = std::string(chain.native_symbol);
  j["rpc"] = std::string(chain.rpc);
  j["explorer"] = std::string(chain.explorer);
  auto tokens = nlohmann::ordered_json::array();
  // push_back converts each token through the to_json overload above.
  for (const auto& token : chain.tokens) tokens.push_back(token);
  j["tokens"] = std::move(tokens);
}

}  // namespace zavro::web3
