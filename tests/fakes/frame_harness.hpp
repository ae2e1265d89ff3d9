#pragma once
// A venue's frame handler outside any connection: its lookups filled as
// subscriptions would fill them, a live book table, and the envelopes and
// statuses it produced. Unit tests of the handlers and the feed fuzzer use it.
//
//   fakes::FrameHarness kraken(ws::kraken::protocol());
//   kraken.count({"btcusd"});
//   kraken.frame(R"({"channel":"book","type":"snapshot","data":[...]})");
//   kraken.published.back().payload.to_json();
//   kraken.wake(0);  // the first wait the handler asked for is over

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ws/feed.hpp"

namespace zavro::fakes {

struct FrameHarness {
  explicit FrameHarness(ws::FeedProtocol p) : protocol(std::move(p)) {}
  FrameHarness(const FrameHarness&) = delete;
  FrameHarness& operator=(const FrameHarness&) = delete;

  // Counts pairs as a first subscription would: their keys enter the lookups.
  void count(const std::vector<std::string>& pairs) {
    for (const auto& key : protocol.keys(pairs))
      if (protocol.on_added) protocol.on_added(lookups, key);
  }
  void release(const std::vector<std::string>& pairs) {
    for (const auto& key : protocol.keys(pairs)) {
      if (protocol.on_removed) protocol.on_removed(lookups, key);
      books.erase(key);
    }
  }
  void frame(std::string_view text) {
    const ws::FrameContext context{books, publish, status, lookup, &replies, &wakes};
    protocol.handle(context, text);
  }
  // Hands wakes[index] back as the connection would once its wait is over.
  void wake(std::size_t index) {
    const ws::Wake due = wakes.at(index);
    const ws::FrameContext context{books, publish, status, lookup, &replies, &wakes};
    if (protocol.on_wake) protocol.on_wake(context, due.key, due.tag);
  }

  ws::FeedProtocol protocol;
  ws::BookTable books;
  std::unordered_map<std::string, std::string> lookups;
  std::vector<ws::WsEnvelope> published;
  std::vector<std::pair<std::string, std::optional<std::string>>> statuses;
  std::vector<std::string> replies;  // frames the handler answered with
  std::vector<ws::Wake> wakes;       // calls back asked for, in order

 private:
  std::function<void(ws::WsEnvelope)> publish = [this](ws::WsEnvelope e) { published.push_back(std::move(e)); };
  std::function<void(std::string_view, std::optional<std::string>)> status =
      [this](std::string_view state, std::optional<std::string> message) {
        statuses.emplace_back(std::string(state), std::move(message));
      };
  std::function<std::optional<std::string>(const std::string&)> lookup =
      [this](const std::string& name) -> std::optional<std::string> {
    auto it = lookups.find(name);
    if (it == lookups.end()) return std::nullopt;
    return it->second;
  };
};

}  // namespace zavro::fakes
