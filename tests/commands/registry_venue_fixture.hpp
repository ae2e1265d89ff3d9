#pragma once
// A venue driven end to end as the page drives it: the broker commands in
// their own table, the venues of this build behind the registry, each test
// pointing its venue at its loopback fake and storing the venue's keys.

#include <future>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "commands/broker.hpp"
#include "commands/market_fixture.hpp"
#include "lib/command_table.hpp"

namespace zavro::test {

class RegistryVenueTest : public MarketTest {
 protected:
  void SetUp() override {
    commands::broker::register_commands(commands_);
    platform::runtime::start();
    helix::registry::register_venues(table);
    helix::registry::use_venues(table);
  }

  // The command's reply, as the page would receive it.
  lib::CommandReply send(std::string name, nlohmann::json args) {
    std::promise<lib::CommandReply> answer;
    auto future = answer.get_future();
    lib::CommandMessage message{std::move(name), std::move(args), false,
                                [&answer](lib::CommandReply reply) { answer.set_value(std::move(reply)); }};
    EXPECT_TRUE(commands_.dispatch(t.app, std::move(message)));
    return future.get();
  }

  static void save_keys(std::initializer_list<std::pair<std::string_view, std::string_view>> items) {
    for (const auto& [name, value] : items) vault::keychain_backend::save_key(name, value);
  }

  // Orders reach the venue (no dry run), with `primary` as the primary venue
  // when one is given.
  void trade_live(std::string_view primary = {}) {
    settings([primary](auto& s) {
      s.dry_run = false;
      if (!primary.empty()) s.primary_platform = std::string(primary);
    });
  }

  lib::CommandTable commands_;
};

}  // namespace zavro::test
