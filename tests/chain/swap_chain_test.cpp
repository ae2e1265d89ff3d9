// A whole swap through the app's own commands on the local node running the
// real contracts: "swap_quote", then "swap_next_step" again and again while a
// dev account plays the wallet (it sends the approval, signs the Permit2
// permit and sends the swap), "swap_track" for each transaction, and the
// app's pending-transaction poller bringing the real receipts back. The
// wallet's balances must move by exactly the quoted amounts.
//
// The app's tables for chain 1 are fixed addresses, so the listed tokens,
// the Universal Router and the quoter are put at those addresses on the
// node (the code of the seeded contracts, immutables included) and a pool is
// made for the listed tokens; each venue of the table below does the same
// for its own contracts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/pause.hpp"
#include "commands/swap_steps.hpp"
#include "commands/swap_tracking.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/local_chain.hpp"
#include "fakes/local_chain_tls.hpp"
#include "fakes/test_app.hpp"
#include "platform/block_on.hpp"
#include "platform/crypto.hpp"
#include "watcher/settings.hpp"
#include "web3/clock.hpp"
#include "web3/evm_abi.hpp"
#include "web3/evm_eip712.hpp"
#include "web3/evm_sign.hpp"
#include "web3/session.hpp"
#include "web3/tx.hpp"

namespace zavro::commands::swap {
namespace {

using fakes::LocalChain;
using nlohmann::json;
using platform::runtime::block_on;
using web3::Address;
using web3::pow10;

constexpr std::uint64_t kMainnet = 1;

struct ChainVenue {
  const char* name;
  Venue venue;
  // Puts the venue's contracts where the app looks for them on chain 1.
  std::function<void(const LocalChain&)> place;
  std::vector<std::string> kinds;
};

std::vector<ChainVenue> chain_venues() {
  return {
      {"uniswap", Venue::uniswap,
       [](const LocalChain& chain) {
         const auto& c = LocalChain::contracts();
         const auto app = *web3::uniswap::deployment(kMainnet);
         chain.copy_code(c.universal_router, app.universal_router);
         chain.copy_code(c.quoter, app.quoter_v3);
       },
       {"approve", "permit", "swap"}},
      {"pancakeswap", Venue::pancakeswap,
       [](const LocalChain& chain) {
         const auto& c = LocalChain::contracts();
         const auto app = *web3::pancake::contracts(kMainnet);
         chain.copy_code(c.pancake_router, app.router);
         chain.add_pancake_pool(app.wrapped_native, uint256_t(300) * pow10(18), app.usdc, uint256_t(900'000) * pow10(6),
                                500);
       },
       {"approve", "swap"}},
  };
}

class SwapOnChain : public ::testing::Test {
 protected:
  SwapOnChain() : dep(*web3::uniswap::deployment(kMainnet)) {
    const auto& c = LocalChain::contracts();
    // The listed WETH and USDC, with a pool of their own at 3000 USDC per WETH.
    chain.copy_code(c.weth, dep.wrapped_native);
    chain.copy_code(c.usdc, dep.usdc);
    chain.send(dev(), dep.wrapped_native, web3::abi::selector("deposit()"), uint256_t(800) * pow10(18));
    chain.send(dev(), dep.usdc, web3::abi::encode_call("mint(address,uint256)", {dev(), uint256_t(2'000'000) * pow10(6)}));
    chain.add_v3_pool(dep.wrapped_native, uint256_t(300) * pow10(18), dep.usdc, uint256_t(900'000) * pow10(6), 500);

    web3::rpc::trust_extra_ca(fakes::TestCa::get().ca_pem());
    web3::tx::txs::reset();
    quotes::clear();
    pause::PAUSED = false;
    auto s = watcher::settings::load(t.app);
    s.dry_run = false;
    s.web3_rpc_overrides["1"] = front.url();
    watcher::settings::save(t.app, s);
    web3::session::report(t.app,
                          web3::session::WalletSession{"t", dev().checksum(), {kMainnet}, "dev", "", std::nullopt,
                                                       web3::now_seconds() + 86400},
                          "connected");
  }
  ~SwapOnChain() override {
    web3::session::state::reset();
    quotes::clear();
    pause::PAUSED = false;
  }
  static const Address& dev() { return LocalChain::dev_account(); }

  QuoteView quote(Venue venue, std::string amount = "3000") {
    return block_on(swap_quote(t.app, kMainnet, dep.usdc.hex(), dep.wrapped_native.hex(), std::move(amount), 50,
                               std::string(venue_text(venue)), std::nullopt, std::nullopt, std::nullopt));
  }
  SwapStep next(const std::string& id, std::optional<std::string> permit_sig = std::nullopt) {
    return block_on(swap_next_step(t.app, id, false, std::move(permit_sig), std::nullopt));
  }
  std::string failure(const std::string& id) {
    try {
      next(id);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
  // The wallet sends what it was offered, as offered.
  std::string send(const WalletTx& tx) {
    EXPECT_EQ(tx.from, dev());
    const auto receipt = chain.send(tx.from, tx.to, tx.data, tx.value, tx.gas);
    EXPECT_EQ(receipt.value("status", ""), "0x1");
    return receipt.at("transactionHash").get<std::string>();
  }
  uint256_t usdc() const { return chain.token_balance(dep.usdc, dev()); }
  uint256_t weth() const { return chain.token_balance(dep.wrapped_native, dev()); }

  LocalChain chain;
  fakes::LocalChainTlsFront front{chain};
  test::TestApp t;
  web3::uniswap::Deployment dep;
};

TEST_F(SwapOnChain, QuotedSwapCarriedOutStepByStepByTheWallet) {
  for (const auto& row : chain_venues()) {
    SCOPED_TRACE(row.name);
    row.place(chain);
    web3::tx::txs::reset();
    const uint256_t usdc_before = usdc(), weth_before = weth();
    const QuoteView view = quote(row.venue);
    ASSERT_EQ(view.venue, row.venue);
    ASSERT_FALSE(view.blocked) << *view.blocked;
    const uint256_t quoted_out = web3::u256_from_dec(view.amount_out_raw);
    EXPECT_GT(quoted_out, uint256_t(99) * pow10(16));  // about one WETH

    std::vector<std::string> kinds;
    std::optional<std::string> permit_sig;
    for (int n = 0; n < 6 && (kinds.empty() || kinds.back() != "swap"); ++n) {
      const SwapStep s = next(view.quote_id, permit_sig);
      kinds.push_back(nlohmann::ordered_json(s)["kind"]);
      if (const auto* a = std::get_if<step::Approve>(&s.step)) {
        swap_track(t.app, view.quote_id, "approve", send(a->tx));
      } else if (const auto* p = std::get_if<step::Permit>(&s.step)) {
        const auto sig = web3::sign_digest(LocalChain::dev_key(), web3::eip712::digest(p->typed_data));
        permit_sig = "0x" + platform::crypto::hex_encode(sig.bytes());
      } else if (const auto* sw = std::get_if<step::Swap>(&s.step)) {
        swap_track(t.app, view.quote_id, "swap", send(sw->tx));
      }
    }
    EXPECT_EQ(kinds, row.kinds);
    EXPECT_EQ(usdc_before - usdc(), uint256_t(3000) * pow10(6));
    EXPECT_EQ(weth() - weth_before, quoted_out);

    // The poller fetches the real receipts.
    block_on(web3::tx::poll_once(t.app));
    const auto tracked = web3::tx::list();
    // Every transaction sent, the signature aside.
    ASSERT_EQ(tracked.size(), static_cast<std::size_t>(std::count_if(row.kinds.begin(), row.kinds.end(),
                                                                       [](const auto& k) { return k != "permit"; })));
    for (const auto& tx : tracked) EXPECT_EQ(tx.status, web3::tx::TxStatus::confirmed) << tx.kind;
    EXPECT_EQ(failure(view.quote_id), "This quote expired. Get a new quote.");
  }
}

TEST_F(SwapOnChain, DryRunPauseAndExpirySendNothing) {
  chain_venues()[0].place(chain);
  const uint256_t usdc_before = usdc();
  const auto view = quote(Venue::uniswap, "10");

  pause::PAUSED = true;
  EXPECT_EQ(failure(view.quote_id), "Trading is paused. Resume it to swap.");
  pause::PAUSED = false;

  auto stale = *quotes::lookup(view.quote_id);
  stale.created_at -= kQuoteLifetimeS;
  quotes::insert("stale", stale, stale.created_at + kQuoteLifetimeS - 1);
  EXPECT_EQ(failure("stale"), "This quote expired. Get a new quote.");

  auto s = watcher::settings::load(t.app);
  s.dry_run = true;
  watcher::settings::save(t.app, s);
  // Already approved for Permit2 and the router, so the dry run reaches the swap itself.
  chain.send(dev(), dep.usdc, web3::uniswap::erc20_approve_calldata(web3::uniswap::permit2(), web3::max_uint(256)));
  const auto now = chain.timestamp();
  chain.send(dev(), web3::uniswap::permit2(),
             web3::abi::encode_call("approve(address,address,uint160,uint48)",
                                    {dep.usdc, dep.universal_router, web3::max_uint(160), uint256_t(now + 3600)}));
  const auto block = chain.call("eth_blockNumber", json::array());
  const auto dry = std::get<step::DryRun>(next(view.quote_id).step);
  ASSERT_TRUE(dry.tx);
  EXPECT_EQ(dry.note, "Dry run: the Uniswap swap simulated successfully but was not sent.");
  EXPECT_EQ(chain.call("eth_blockNumber", json::array()), block);
  EXPECT_EQ(usdc(), usdc_before);
}

TEST_F(SwapOnChain, MoreThanTheWalletHoldsIsRefusedBeforeTheSwapIsOffered) {
  chain_venues()[0].place(chain);
  // anvil's second dev account, which holds no USDC.
  const Address poor = Address::parse("0x70997970c51812dc3a010c7d01b50e0d17dc79c8");
  const std::string poor_key =
      platform::crypto::hex_decode("59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d");
  web3::session::report(t.app,
                        web3::session::WalletSession{"t", poor.checksum(), {kMainnet}, "poor", "", std::nullopt,
                                                     web3::now_seconds() + 86400},
                        "connected");
  const auto view = quote(Venue::uniswap);  // quoting reads no balance
  const auto approve = std::get<step::Approve>(next(view.quote_id).step);
  chain.send(approve.tx.from, approve.tx.to, approve.tx.data, approve.tx.value, approve.tx.gas);
  const auto permit = std::get<step::Permit>(next(view.quote_id).step);
  const auto sig = web3::sign_digest(poor_key, web3::eip712::digest(permit.typed_data));
  const std::string message = [&] {
    try {
      next(view.quote_id, "0x" + platform::crypto::hex_encode(sig.bytes()));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  }();
  EXPECT_EQ(message, "Simulation failed: Not enough balance or allowance for this swap.");
}

}  // namespace
}  // namespace zavro::commands::swap
