/*
 * Checks which venues count as enabled, which one becomes the default, which serve market data,
 * and how adapters are built from stored credentials. The fixture points the vault at an in-memory
 * keychain, so a test sets up a case by storing items and editing settings, then asks the
 * registry. Tests on building go further and install a venue table of fake factories, which read
 * their items through need(), so its errors reach the caller of the build functions. Keychain and
 * venue table are both held outside the fixture, hence the setup before each test.
 */
#include <gtest/gtest.h>

#include "fakes/fake_adapter.hpp"
#include "fakes/test_app.hpp"
#include "helix/registry.hpp"

namespace zavro::helix::registry {
namespace {

using platform::PlatformId;
using watcher::settings::AppSettings;
namespace vault = zavro::vault::keychain_backend;

class Registry : public testing::Test {
 protected:
  void SetUp() override { vault::use_keychain(kc); }
  void store(std::initializer_list<const char*> items) {
    for (const char* item : items) vault::save_key(item, std::string("value of ") + item);
  }
  // Needed where one test runs several cases: without a new keychain, the okx items of the second
  // case would still enable Okx in the coinbase ones.
  void use_keychain_fresh() {
    kc = std::make_shared<zavro::platform::keychain::MemoryKeychain>();
    vault::use_keychain(kc);
  }
  void store_okx() { store({"okx_api_key", "okx_secret_key", "okx_passphrase"}); }
  std::shared_ptr<zavro::platform::keychain::MemoryKeychain> kc =
      std::make_shared<zavro::platform::keychain::MemoryKeychain>();
  AppSettings settings;
};

TEST_F(Registry, NothingStoredEnablesNothing) {
  EXPECT_TRUE(enabled_platforms(settings).empty());
  EXPECT_EQ(first_enabled(settings), std::nullopt);
  EXPECT_TRUE(market_platforms(settings).empty());
}

TEST_F(Registry, AVenueNeedsAllItsItems) {
  struct Case {
    std::vector<const char*> items;
    std::vector<PlatformId> enabled;
  };
  // Coinbase has two ways in: the OAuth item alone, or the key pair, of which one half is not
  // enough. One Kalshi pair enables two platforms. The okx_dex items are complete, yet with
  // default settings the venue stays off; it needs its switch as well.
  const std::vector<Case> cases = {
      {{"okx_api_key", "okx_secret_key"}, {}},
      {{"okx_api_key", "okx_secret_key", "okx_passphrase"}, {PlatformId::Okx}},
      {{"coinbase_oauth"}, {PlatformId::Coinbase}},
      {{"coinbase_api_key"}, {}},
      {{"coinbase_api_key", "coinbase_private_key"}, {PlatformId::Coinbase}},
      {{"kalshi_api_key_id", "kalshi_private_key_pem"}, {PlatformId::Kalshi, PlatformId::KalshiPerps}},
      {{"sfox_prod"}, {PlatformId::SfoxProd}},
      {{"okx_dex_api_key", "okx_dex_secret_key", "okx_dex_passphrase", "okx_dex_project_id"}, {}},
      {{"polymarket_us_api_key_id", "polymarket_us_secret_key"}, {PlatformId::PolymarketUs}},
  };
  for (const auto& c : cases) {
    use_keychain_fresh();
    for (const char* item : c.items) vault::save_key(item, "v");
    EXPECT_EQ(enabled_platforms(settings), c.enabled) << c.items.size() << " items, first " << c.items[0];
  }
}

TEST_F(Registry, SwitchesDecideOnceTheItemsExist) {
  store_okx();
  store({"kalshi_api_key_id", "kalshi_private_key_pem"});
  // A false switch beats stored items, and a true one does not replace missing items. Okx is
  // therefore out, as are okx_dex and binance, which have no keys. Kalshi has no switch entry and
  // stays on with its items, while KalshiPerps, which shares them, is turned off on its own.
  // Uniswap and Hyperliquid need no items, only the switch.
  settings.exchanges_enabled = {{"okx", false}, {"kalshi_perps", false}, {"uniswap", true},
                                {"hyperliquid", true}, {"okx_dex", true}, {"binance", true}};
  EXPECT_EQ(enabled_platforms(settings),
            (std::vector<PlatformId>{PlatformId::Kalshi, PlatformId::Uniswap, PlatformId::Hyperliquid}));
}

TEST_F(Registry, UserOrderComesFirstThenEnumerationOrder) {
  store_okx();
  store({"binance_api_key", "binance_secret_key", "kraken_api_key", "kraken_private_key"});
  // The second binance adds nothing, and neither unknown text nor wrong case names a venue. Had
  // OKX been accepted, Okx would come before Kraken; instead both follow in enumeration order.
  settings.exchanges_order = {"binance", "not_a_venue", "binance", "OKX"};
  EXPECT_EQ(enabled_platforms(settings),
            (std::vector<PlatformId>{PlatformId::Binance, PlatformId::Kraken, PlatformId::Okx}));
}

TEST_F(Registry, DefaultVenue) {
  store_okx();
  store({"sfox_staging", "kraken_api_key", "kraken_private_key"});
  // Whitespace around the name is ignored here, unlike in platform::from_str().
  settings.primary_platform = "  okx \n";
  EXPECT_EQ(first_enabled(settings), PlatformId::Okx);
  settings.primary_platform = "bitget";  // not enabled
  EXPECT_EQ(first_enabled(settings), PlatformId::Kraken) << "sfox_staging is never a default";
  settings.primary_platform = "sfox_staging";
  EXPECT_EQ(first_enabled(settings), PlatformId::SfoxStaging) << "the primary venue needs only be enabled";
}

TEST_F(Registry, FallsBackToTheFirstVenueWhenNoneIsEligible) {
  settings.exchanges_enabled = {{"uniswap", true}, {"okx_dex", true}};
  EXPECT_EQ(enabled_platforms(settings), std::vector<PlatformId>{PlatformId::Uniswap});
  EXPECT_EQ(first_enabled(settings), PlatformId::Uniswap);
  // Hyperliquid is now enabled too, but neither venue is eligible, so the first of the enabled
  // list, Uniswap, still wins.
  settings.exchanges_enabled["hyperliquid"] = true;  // switched on, but no agent
  EXPECT_EQ(first_enabled(settings), PlatformId::Uniswap);
}

TEST_F(Registry, NoIneligibleVenueStandsInForTheDefault) {
  store({"sfox_staging", "okx_dex_api_key", "okx_dex_secret_key", "okx_dex_passphrase", "okx_dex_project_id",
         "polymarket_us_api_key_id", "polymarket_us_secret_key"});
  settings.exchanges_order = {"okx_dex", "definitive", "pancakeswap", "pharaoh", "aero",
                              "sushiswap", "uniswap", "hyperliquid", "sfox_staging", "polymarket_us"};
  for (const auto& text : settings.exchanges_order) settings.exchanges_enabled[text] = true;
  // Makes sure the nine venues ahead of polymarket_us are really enabled, so that the default
  // below comes from passing over them and not from their absence.
  ASSERT_EQ(enabled_platforms(settings).size(), settings.exchanges_order.size());
  EXPECT_EQ(first_enabled(settings), PlatformId::PolymarketUs) << "hyperliquid has no agent";
}

TEST_F(Registry, EverySwitchOnWithoutKeys) {
  for (auto id : platform::kAllPlatforms) settings.exchanges_enabled[std::string(platform::as_str(id))] = true;
  const std::vector<PlatformId> keyless = {PlatformId::Uniswap,     PlatformId::Sushiswap,  PlatformId::Aero,
                                           PlatformId::Pharaoh,     PlatformId::Pancakeswap, PlatformId::Hyperliquid,
                                           PlatformId::Definitive};
  EXPECT_EQ(enabled_platforms(settings), keyless);
  auto market = keyless;
  // Enabled venues come first, then the added exchanges in enumeration order. sFOX, Kalshi,
  // Polymarket US and okx_dex are switched on as well but are not added.
  for (auto id : {PlatformId::Coinbase, PlatformId::Kraken, PlatformId::Cryptocom, PlatformId::Okx,
                  PlatformId::Binance, PlatformId::Bitget, PlatformId::Bitfinex, PlatformId::Bitstamp})
    market.push_back(id);
  EXPECT_EQ(market_platforms(settings), market) << "only the centralised exchanges serve market data keyless";
}

TEST_F(Registry, MarketVenuesAddSwitchedOnExchangesWithoutKeys) {
  store_okx();
  // Okx qualifies both by its keys and by its switch but must appear once. Kalshi is on but is no
  // keyless source, and bitstamp is off.
  settings.exchanges_enabled = {{"kraken", true}, {"okx", true}, {"kalshi", true}, {"bitstamp", false}};
  EXPECT_EQ(enabled_platforms(settings), std::vector<PlatformId>{PlatformId::Okx});
  EXPECT_EQ(market_platforms(settings), (std::vector<PlatformId>{PlatformId::Okx, PlatformId::Kraken}));
}

TEST_F(Registry, NeedReturnsTheStoredTextOrNamesTheMissingItem) {
  vault::save_key("okx_api_key", "");
  EXPECT_EQ(need("okx_api_key"), "");
  try {
    need("okx_passphrase");
    ADD_FAILURE();
  } catch (const error::HelixError& e) {
    EXPECT_EQ(e.kind(), error::HelixError::Kind::MissingCredentials);
    EXPECT_STREQ(e.what(), "missing credentials for okx_passphrase");
  }
  // A failed read must not pass for a missing item, so it has a different kind and names the
  // cause.
  kc->fail(zavro::platform::keychain::MemoryKeychain::Op::Read, "okx_secret_key");
  try {
    need("okx_secret_key");
    ADD_FAILURE();
  } catch (const error::HelixError& e) {
    EXPECT_EQ(e.kind(), error::HelixError::Kind::AdapterBuild);
    EXPECT_STREQ(e.what(), "adapter build failed: keychain read failed for okx_secret_key: injected failure");
  }
}

// Factories built like a venue's: items through need(), in order.
class Factories : public Registry {
 protected:
  void SetUp() override {
    Registry::SetUp();
    VenueTable table;
    table.add(PlatformId::Okx, {[this] {
                                   need("okx_api_key");
                                   need("okx_secret_key");
                                   need("okx_passphrase");
                                   return keyed->adapter();
                                 },
                                 [this] { return keyless->adapter(); }});
    table.add(PlatformId::SfoxProd, {[this] {
                                        need("sfox_prod");
                                        return keyed->adapter();
                                      },
                                      [this] { return keyless->adapter(); }});
    // Throws something other than a HelixError, to show how the build wraps it; there is no
    // keyless factory to fall back on.
    table.add(PlatformId::Kraken, {[]() -> broker::AdapterPtr { throw std::runtime_error("bad base64 key"); },
                                   nullptr});
    use_venues(std::move(table));
  }
  // The factories capture this, so the table must be emptied before the fixture goes away.
  void TearDown() override { use_venues(VenueTable{}); }
  std::shared_ptr<fakes::FakeVenue> keyed = fakes::FakeVenue::make();
  std::shared_ptr<fakes::FakeVenue> keyless = fakes::FakeVenue::make();
};

// Gives the message of a failed build, or an empty text when it succeeds. An exception of another
// type is not caught and fails the test.
std::string build_error(PlatformId id, bool market_data) {
  try {
    market_data ? build_market_data_adapter(id) : build_adapter(id);
  } catch (const error::HelixError& e) {
    return e.what();
  }
  return "";
}

TEST_F(Factories, BuildNamesTheFirstMissingItem) {
  store({"okx_api_key", "okx_secret_key"});
  EXPECT_EQ(build_error(PlatformId::Okx, false), "missing credentials for okx_passphrase");
  EXPECT_EQ(build_error(PlatformId::Kraken, false), "adapter build failed: bad base64 key");
  EXPECT_EQ(build_error(PlatformId::Bitget, false), "adapter build failed: no adapter for bitget in this build");
  store({"okx_passphrase"});
  settings.exchanges_enabled = {{"okx", false}};
  EXPECT_TRUE(build_adapter(PlatformId::Okx)) << "the switch is not consulted when building";
}

// A venue given only a constructor gets its items read in its row's order.
TEST_F(Factories, ConstructorsGetTheItemsInTheVenuesOrder) {
  std::vector<std::string> seen;
  VenueTable table;
  for (auto id : {PlatformId::Okx, PlatformId::PolymarketUs, PlatformId::Kalshi}) {
    VenueFactories factories;
    factories.construct = [this, &seen](const std::vector<std::string>& values) {
      seen = values;
      return keyed->adapter();
    };
    table.add(id, std::move(factories));
  }
  use_venues(std::move(table));

  vault::save_key("okx_api_key", "k");
  vault::save_key("okx_passphrase", "p");
  // The passphrase is stored, but the secret key comes earlier in the row and is reported.
  EXPECT_EQ(build_error(PlatformId::Okx, false), "missing credentials for okx_secret_key");
  vault::save_key("okx_secret_key", "s");
  ASSERT_TRUE(build_adapter(PlatformId::Okx));
  // With no environment stored, the row's default demo fills the fourth place.
  EXPECT_EQ(seen, (std::vector<std::string>{"k", "s", "p", "demo"}));
  vault::save_key("okx_environment", "");
  build_adapter(PlatformId::Okx);
  EXPECT_EQ(seen.back(), "") << "a stored empty environment is passed on";
  // A read that fails is an error; the default stands in only for an item that is absent.
  kc->fail(zavro::platform::keychain::MemoryKeychain::Op::Read, "okx_environment");
  EXPECT_EQ(build_error(PlatformId::Okx, false),
            "adapter build failed: keychain read failed for okx_environment: injected failure");

  ASSERT_TRUE(build_adapter(PlatformId::PolymarketUs)) << "builds without any of its items";
  EXPECT_EQ(seen, (std::vector<std::string>{"", "", "production"}));
  store({"kalshi_api_key_id", "kalshi_private_key_pem", "kalshi_environment"});
  build_adapter(PlatformId::Kalshi);
  EXPECT_EQ(seen, (std::vector<std::string>{"value of kalshi_api_key_id", "value of kalshi_private_key_pem",
                                            "value of kalshi_environment"}));
  EXPECT_EQ(build_error(PlatformId::KalshiPerps, false),
            "adapter build failed: no adapter for kalshi_perps in this build");
}

TEST_F(Factories, MarketDataFallsBackToKeylessOnlyForExchanges) {
  // Nothing is stored here. Okx then gets its keyless adapter, while SfoxProd, which has a keyless
  // factory too, still reports its missing item.
  EXPECT_TRUE(build_market_data_adapter(PlatformId::Okx));
  EXPECT_EQ(build_error(PlatformId::SfoxProd, true), "missing credentials for sfox_prod");
  EXPECT_EQ(build_error(PlatformId::Kraken, true), "adapter build failed: bad base64 key");
}

}  // namespace
}  // namespace zavro::helix::registry
