// The swap vocabulary: the picker commands through the dispatcher, the
// lookups with their messages, amount texts and the limit floor.

#include "commands/swap.hpp"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_call.hpp"
#include "fakes/test_app.hpp"
#include "web3/session.hpp"

namespace zavro::commands::swap {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using test::call;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// Parses a decimal string into a uint256_t, so the tables below can write raw token amounts as
// plain text.
uint256_t dec(std::string_view s) { return web3::u256_from_dec(s); }

// Goes through the dispatcher, so it covers argument parsing and the error reply as well as the
// lists themselves.
TEST(SwapCommands, VenuesAndAssetsThroughTheDispatcher) {
  test::TestApp t;
  // The expected text is the whole dumped array, so a venue that moves within its list fails just
  // like one that is missing.
  const std::pair<std::uint64_t, const char*> venues[] = {
      {1, R"(["uniswap","aero","pancakeswap","sushiswap","definitive"])"},
      {8453, R"(["uniswap","aero","pancakeswap","sushiswap","definitive"])"},
      {42161, R"(["uniswap","aero","pancakeswap","sushiswap","definitive"])"},
      {43114, R"(["uniswap","pharaoh","sushiswap","definitive"])"},
      {137, R"(["uniswap","sushiswap","definitive"])"},
  };
  for (const auto& [id, expected] : venues) {
    const auto r = call(t.app, "swap_venues", {{"chainId", id}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.dump(), expected) << id;
  }
  // A refused command does not throw here: the reply has ok set to false and its value is the
  // message itself.
  for (const char* command : {"swap_venues", "swap_assets"}) {
    const auto r = call(t.app, command, {{"chainId", 10}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "Unsupported network 10");
  }
  // A chain id of the wrong type and a missing one are both refused; only the failure is pinned,
  // not the wording.
  EXPECT_FALSE(call(t.app, "swap_venues", {{"chainId", "one"}}).ok);
  EXPECT_FALSE(call(t.app, "swap_assets", json::object()).ok);

  const auto assets = call(t.app, "swap_assets", {{"chainId", 8453}});
  ASSERT_TRUE(assets.ok);
  // The native coin comes first and has a null address, which is why the size below is one more
  // than the chain's token table and why index 1 is the first listed token.
  EXPECT_EQ(assets.value[0].dump(), R"({"symbol":"ETH","address":null,"decimals":18})");
  EXPECT_EQ(assets.value.size(), 1 + web3::chain_by_id(8453)->tokens.size());
  EXPECT_EQ(assets.value[1]["symbol"], "USDC");
  // Field order as the page reads it.
  const ordered_json first = swap_assets(137)[0];
  EXPECT_EQ(first.dump(), R"({"symbol":"POL","address":null,"decimals":18})");
}

TEST(SwapVenue, ParseIsExact) {
  // Venue keys must match to the letter: a capital or a leading space gives an empty result. The
  // chain lookup in the next test is more forgiving.
  EXPECT_EQ(parse_venue("pancakeswap"), Venue::pancakeswap);
  EXPECT_FALSE(parse_venue("Uniswap"));
  EXPECT_FALSE(parse_venue(" uniswap"));
  EXPECT_EQ(venue_name(Venue::sushiswap), "SushiSwap");
  // Definitive is reported as available even for chain id 999, while Pharaoh is tied to its chain:
  // in the table above it appears for 43114 and not for 1.
  EXPECT_TRUE(venue_available(Venue::definitive, 999));
  EXPECT_FALSE(venue_available(Venue::pharaoh, 1));
}

TEST(SwapLookups, ChainsAndTokens) {
  // One lookup accepts a display name, a decimal id, a coin symbol or the key itself, with outer
  // spaces and letter case ignored.
  const std::pair<const char*, const char*> chains[] = {
      {"  Arbitrum One ", "arbitrum"}, {"8453", "base"}, {"MATIC", "polygon"}, {"BASE", "base"},
      {"eth", "ethereum"},             {"Avalanche C-Chain", "avalanche"},
  };
  for (const auto& [text, key] : chains) {
    const auto c = find_chain(text);
    ASSERT_TRUE(c) << text;
    EXPECT_EQ(c->get().key, key);
  }
  // An unknown name yields an empty optional, so the caller picks the message; chain(10) further
  // down throws instead.
  EXPECT_FALSE(find_chain("optimism"));

  const auto& base = chain(8453);
  // An empty result means the native coin, not a failed lookup. An unknown symbol throws, so a
  // caller cannot mistake it for ETH.
  EXPECT_FALSE(find_token(base, "eth"));
  EXPECT_EQ(find_token(base, "cbbtc"), "0xcbB7C0000aB88B473b1f5aFd9ef808440eed33Bf");
  // The message quotes the symbol after trimming but keeps its case, and names the native coin
  // before the listed tokens.
  EXPECT_THAT([&] { find_token(base, " DOGE "); },
              ThrowsMessage<std::runtime_error>(StrEq(
                  "DOGE isn't a supported token on Base. Supported: ETH, USDC, WETH, cbBTC, AERO, DEGEN, BRETT, VIRTUAL.")));
  EXPECT_THAT([&] { chain(10); }, ThrowsMessage<std::runtime_error>(StrEq("Unsupported network 10")));

  // resolve_asset works on addresses. The all lower-case form still finds the listed token and
  // brings its symbol and decimals along.
  const auto usdc = resolve_asset(base, std::string("0x833589fcd6edb6e08f4c7c32d4f71b54bda02913"));
  EXPECT_EQ(usdc.symbol, "USDC");
  EXPECT_EQ(usdc.decimals, 6);
  // Blank text counts as the native coin, hence the empty address and 18 decimals.
  const auto native = resolve_asset(base, std::string("   "));
  EXPECT_EQ(native.symbol, "ETH");
  EXPECT_FALSE(native.address);
  EXPECT_EQ(native.decimals, 18);
  // A symbol is refused here even when the token is listed; turning symbols into addresses is
  // find_token's part.
  EXPECT_THAT([&] { resolve_asset(base, std::string("USDC")); },
              ThrowsMessage<std::runtime_error>(StrEq("Only listed tokens can be swapped for now.")));

  // The same address is listed on chain 1 but not on 137. Without a listing the name falls back to
  // the checksummed address cut to its first six and last four characters.
  EXPECT_EQ(token_name(chain(1), web3::Address::parse("0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48")), "USDC");
  EXPECT_EQ(token_name(chain(137), web3::Address::parse("0xa0b86991c6218b36c1d19d4a2e9eb0ce3606eb48")),
            "0xA0b8\u2026eB48");
  // The zero address gets the shortened form too; it is not read as the native coin.
  EXPECT_EQ(token_name(chain(1), web3::Address{}), "0x0000\u20260000");
}

TEST(SwapLookups, ConnectedAccount) {
  test::TestApp t;
  // connected_account takes no app, so the session it reads is shared beyond this TestApp. The
  // test clears it first to start from a known state, and again at the end so later tests don't
  // find a wallet connected.
  web3::session::report(t.app, std::nullopt, "test");
  EXPECT_THAT([] { connected_account(1); }, ThrowsMessage<std::runtime_error>(StrEq("Connect your wallet first.")));
  web3::session::WalletSession s;
  s.topic = std::string(64, 'a');
  s.address = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  s.chains = {1, 8453};
  s.peer_name = "Test wallet";
  // Expiry is in seconds and lies decades ahead, so the session cannot lapse while the test runs.
  s.expiry = 4'000'000'000;
  web3::session::report(t.app, s, "test");
  EXPECT_EQ(connected_account(8453).hex(), "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  // The wallet is still connected, but 137 is not among its approved chains, which has a message
  // of its own.
  EXPECT_THAT([] { connected_account(137); },
              ThrowsMessage<std::runtime_error>(StrEq("Your wallet hasn't approved this network.")));
  web3::session::report(t.app, std::nullopt, "test");
}

// Up to six fraction digits are shown, without trailing zeros: 1500000 at 6 decimals is "1.5". A
// longer fraction keeps all six places, so 1 unit at 18 decimals reads "0.000000" and stays
// distinct from a true "0". With 78 decimals the scale 10^78 no longer fits in 256 bits, and the
// raw number is printed.
TEST(SwapNumbers, AmountTexts) {
  const std::tuple<const char*, unsigned, const char*> cases[] = {
      {"0", 6, "0"},
      {"1", 18, "0.000000"},
      {"123456789", 0, "123456789"},
      {"1000000100000000000", 18, "1.000000"},
      {"1500000", 6, "1.5"},
      {"1234567891230", 9, "1234.567891"},
      {"2000000000000000000", 18, "2"},
      {"5", 78, "5"},
  };
  for (const auto& [amount, decimals, text] : cases) EXPECT_EQ(fmt(dec(amount), decimals), text) << amount;

  EXPECT_EQ(from_f64(1.5, 6), 1500000);
  // Zero, negative, NaN and infinite inputs all give 0 rather than throwing, so callers have to
  // treat 0 as "no amount".
  for (double bad : {0.0, -1.0, std::nan(""), double(INFINITY)}) EXPECT_EQ(from_f64(bad, 6), 0) << bad;
  // The same limit as in the text table: 10^78 does not fit in 256 bits, so there is no scale to
  // multiply by.
  EXPECT_EQ(from_f64(1.0, 78), 0);
  EXPECT_EQ(from_f64(1e300, 18), 0);  // beyond 256 bits
  EXPECT_DOUBLE_EQ(to_f64(dec("1500000"), 6), 1.5);
  EXPECT_NE(new_quote_id(), new_quote_id());
  EXPECT_EQ(new_quote_id().size(), 32u);
}

TEST(SwapNumbers, LimitFloor) {
  const uint256_t two_eth = dec("2000000000000000000");
  // Selling multiplies: 2 WETH at 3000.5 is 6001 USDC, or 6001000000 units at 6 decimals. Buying,
  // on the next line, divides: 6001 USDC at 3000.5 gives back exactly 2 WETH.
  EXPECT_EQ(limit_floor("WETH", "USDC", two_eth, 18, 6, 3000.5), dec("6001000000"));
  EXPECT_EQ(limit_floor("USDC", "WETH", dec("6001000000"), 6, 18, 3000.5), two_eth);
  // 2 WETH at this price would be 0.008 of the smallest USDC unit, so the floor comes out as 0
  // without an error.
  EXPECT_EQ(limit_floor("WETH", "USDC", two_eth, 18, 6, 0.000000004), 0);

  // Exactly one side must be a stablecoin, so both and neither are refused alike. Symbols match by
  // case, which is why "usdc" fails. On the buying side the price is the divisor, and the tiny
  // price that passed above is refused as if it were zero.
  const std::tuple<const char*, const char*, double, const char*> refused[] = {
      {"USDC", "DAI", 1.0, "Limit orders need a stablecoin (USDC, USDT or DAI) on one side."},
      {"WETH", "WBTC", 1.0, "Limit orders need a stablecoin (USDC, USDT or DAI) on one side."},
      {"usdc", "WETH", 1.0, "Limit orders need a stablecoin (USDC, USDT or DAI) on one side."},
      {"USDC", "WETH", 0.000000004, "Enter a limit price above zero."},
      {"USDC", "WETH", 0.0, "Enter a limit price above zero."},
      {"USDC", "WETH", -3.0, "Enter a limit price above zero."},
      {"USDC", "WETH", std::nan(""), "Enter a limit price above zero."},
      {"USDC", "WETH", INFINITY, "Enter a limit price above zero."},
  };
  for (const auto& [in, out, price, message] : refused) {
    EXPECT_THAT([&] { limit_floor(in, out, two_eth, 18, 6, price); },
                ThrowsMessage<std::runtime_error>(StrEq(message)))
        << in << " " << out << " " << price;
  }
}

TEST(SwapRecords, JsonShapes) {
  QuoteView q;
  q.quote_id = "ab";
  q.chain_id = 1;
  // JSON has no NaN or infinity. The rate here and the infinite gas cost of the alternative below
  // must both come out as null.
  q.rate = std::nan("");
  q.alternatives.push_back(AltQuote{Venue::aero, std::nullopt, std::nullopt, INFINITY, "no pool", false});
  // ordered_json keeps fields in the order they were written; plain json would sort the keys and
  // the text comparison below would fail.
  const ordered_json j = q;
  EXPECT_EQ(j.dump(),
            R"({"quote_id":"ab","chain_id":1,"venue":"uniswap","venue_name":"Uniswap","symbol_in":"","symbol_out":"",)"
            R"("amount_in":"","amount_out":"","amount_out_raw":"","min_received":"","fee_bips":0,"fee_amount":"",)"
            R"("rate":null,"price_impact":0.0,"route":"","usd_value":null,"gas_usd":null,"alternatives":[)"
            R"({"venue":"aero","venue_name":"Aero","amount_out":null,"net_usd":null,"gas_usd":null,"error":"no pool",)"
            R"("error_code":null,"chosen":false}],"note":null,"warning":null,"blocked":null,"limit_min":null})");

  // Covers the hex forms: empty data becomes "0x", a zero value "0x0", gas 250000 becomes 0x3d090,
  // and the upper-case A2 address is written in lower case.
  WalletTx tx{8453, web3::Address::parse("0x00000000000000000000000000000000000000a1"),
              web3::Address::parse("0x00000000000000000000000000000000000000A2"), "", 0, 250000};
  const ordered_json swap_step = SwapStep{step::Swap{tx}};
  EXPECT_EQ(swap_step.dump(),
            R"({"kind":"swap","tx":{"chain_id":8453,"from":"0x00000000000000000000000000000000000000a1",)"
            R"("to":"0x00000000000000000000000000000000000000a2","data":"0x","value":"0x0","gas":"0x3d090"}})");
  // A dry run without a transaction still writes the tx key, as null, so the page can rely on it
  // being there.
  const ordered_json dry = SwapStep{step::DryRun{std::nullopt, "simulated"}};
  EXPECT_EQ(dry.dump(), R"({"kind":"dry_run","tx":null,"note":"simulated"})");
  const ordered_json approve = SwapStep{step::Approve{tx, "USDC", true, "Permit2"}};
  EXPECT_EQ(approve["kind"], "approve");
  // Five keys: the kind tag plus the four members of the approve step.
  EXPECT_EQ(approve.size(), 5u);

  const ordered_json open = WalletSwapOpen{1, std::nullopt, "0xabc", "1.5", 50, std::nullopt};
  EXPECT_EQ(open.dump(), R"({"chain_id":1,"token_in":null,"token_out":"0xabc","amount":"1.5","slippage_bps":50,"venue":null})");
  WalletSwapRequest r;
  r.limit_price = 3000;
  r.trigger_price = std::nan("");
  const ordered_json req = r;
  EXPECT_TRUE(req["trigger_price"].is_null());
  // The count includes the fields left unset: they are written as null rather than dropped.
  EXPECT_EQ(req.size(), 12u);
}

}  // namespace
}  // namespace zavro::commands::swap
