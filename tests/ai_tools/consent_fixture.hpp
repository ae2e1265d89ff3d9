#pragma once
// Whole turns of the command "chat" against the Claude fake, with OKX as
// the focused venue answering from a scriptable fake, a staged rule, a
// saved template and a connected wallet: what the user's YES lets through.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/consent.hpp"
#include "ai/endpoint.hpp"
#include "ai_rules/rule_fixture.hpp"
#include "commands/chat.hpp"
#include "fakes/fake_providers.hpp"
#include "vault/keychain_backend.hpp"
#include "web3/session.hpp"

namespace zavro::test {

using fakes::FakeAnthropic;

class Consent : public test::RuleToolTest {
 protected:
  Consent() {
    platform::runtime::start();
    ai::use_test_endpoint(ai::Provider::Claude, ai::Endpoint{llm.base_url(), "", std::chrono::seconds(10)});
    vault::keychain_backend::save_key("claude", FakeAnthropic::kDefaultKey);
    settings([](auto& s) { s.dry_run = false; });
    okx->place.returns(nlohmann::json{{"id", "o-1"}, {"status", "open"}});
    okx->cancel.returns(fakes::Nothing{});
    watcher::types::Rule staged;
    staged.id = "rule_staged";
    staged.name = "Dip buyer";
    staged.type = "price_trigger";
    staged.active = false;
    staged.trigger = watcher::types::PriceTrigger{.asset = "btcusd", .condition = "price_below", .value = 50000};
    watcher::store::upsert(staged);
    save_template("tpl_1", "Core");
    web3::session::WalletSession s;
    s.topic = std::string(64, 'b');
    s.address = "0x00000000000000000000000000000000000000a1";
    s.chains = {7777};  // no network the wallet rebalance would read
    s.peer_name = "Wallet";
    s.expiry = 4102444800;
    web3::session::report(t.app, s, "test");
    ai::consent::redeem(std::nullopt);  // no offer left over from another test
    ai::consent::use_clock(&clock);       // proposals age only when a test says so
  }
  ~Consent() override {
    ai::use_test_endpoint(ai::Provider::Claude, std::nullopt);
    web3::session::state::reset();
    ai::consent::redeem(std::nullopt);
    ai::consent::use_clock(nullptr);
  }

  // One turn as the page sends it, with the focus on okx.
  ai::ChatResponse turn(std::string message, std::optional<std::string> confirm = std::nullopt) {
    return platform::runtime::block_on(commands::chat::chat(t.app, "claude", std::move(message), {}, "staging",
                                                            std::string("okx"), std::nullopt, std::move(confirm)));
  }

  // The tool result the model was given in request `index`.
  std::string tool_result(std::size_t index, std::size_t block = 0) const {
    const auto seen = claude.received();
    if (index >= seen.size()) return "no request " + std::to_string(index);
    return seen[index].body.at("messages").back().at("content")[block].at("content").get<std::string>();
  }

  // The model's replies from the next request on.
  void script(std::vector<fakes::Reply> rounds) {
    const std::size_t offset = claude.received().size();
    claude.handle([rounds = std::move(rounds), offset](const fakes::ProviderCall& call) {
      const std::size_t i = call.round - offset;
      return i < rounds.size() ? rounds[i] : FakeAnthropic::error(500, "api_error", "no reply scripted");
    });
  }

  // What reached the venue, the rule store and the wallet.
  int effects(const std::string& tool) const {
    if (tool == "place_order" || tool == "place_order_sequence") return okx->calls(fakes::Op::PlaceOrder);
    if (tool == "cancel_order") return okx->calls(fakes::Op::CancelOrder);
    if (tool == "arm_rule") {
      int armed = 0;
      for (const auto& line : raised()) armed += line.starts_with("Rule armed (chat)") ? 1 : 0;
      return armed;
    }
    return static_cast<int>(t.events->named("wallet-rebalance-request").size());
  }

  fakes::FakeServer llm;
  FakeAnthropic claude{llm};
};

}  // namespace zavro::test
