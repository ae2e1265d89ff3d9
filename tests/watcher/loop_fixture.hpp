#pragma once
// Records are built with only the members a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// The rule-loop tests' application: fake venues behind the registry (from
// the market tests), the rules file opened in the test's data folder, and
// short builders for rules and notifications.

#include <string>
#include <vector>

#include "commands/market_fixture.hpp"
#include "watcher/store.hpp"
#include "watcher/types.hpp"

namespace zavro::test {

using helix::platform::PlatformId;
using watcher::types::Action;
using watcher::types::Rule;

struct Note {
  std::string title, body, kind;
  nlohmann::ordered_json highlights;
  bool operator==(const Note&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Note& n) {
  return os << "{" << n.title << " | " << n.body << " | " << n.kind << "}";
}

class LoopTest : public MarketTest {
 protected:
  LoopTest() {
    watcher::store::init(t.app);
    settings([](auto& s) { s.dry_run = false; });
  }
  ~LoopTest() override { watcher::store::reset_for_tests(); }

  void add(const Rule& rule) { watcher::store::upsert(rule); }

  Rule stored(const std::string& id) {
    for (auto& r : watcher::store::load())
      if (r.id == id) return r;
    ADD_FAILURE() << "no stored rule " << id;
    return {};
  }

  std::vector<Note> notes() const {
    std::vector<Note> out;
    for (const auto& e : notifications()) {
      Note n{e.payload["title"], e.payload["body"], e.payload["type"], nullptr};
      if (e.payload.contains("highlights")) n.highlights = e.payload["highlights"];
      out.push_back(std::move(n));
    }
    return out;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& n : notes()) out.push_back(n.title);
    return out;
  }
};

inline broker::PriceData quote(double ask, double bid) {
  broker::PriceData p;
  p.pair = "x";
  p.ask = ask;
  p.bid = bid;
  p.last = ask;
  return p;
}

inline Action order_action(std::string side, std::string pair, double quantity) {
  Action a;
  a.type = "place_order";
  a.side = std::move(side);
  a.currency_pair = std::move(pair);
  a.quantity = quantity;
  return a;
}

inline Action notify_action() {
  Action a;
  a.type = "notify";
  return a;
}

}  // namespace zavro::test
