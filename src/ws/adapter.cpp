#include "ws/adapter.hpp"

#include "web3/hyperliquid_agent.hpp"
#include "ws/kraken.hpp"
#include "ws/poll.hpp"

namespace zavro::ws {

namespace {

// A WebSocket venue: its process-wide feed.
class FeedSource final : public WsAdapter {
 public:
  FeedSource(PlatformId id, Feed& (*feed)()) : id_(id), feed_(feed) {}
  PlatformId platform() const override { return id_; }
  void subscribe(const platform::AppHandle& app, const std::vector<std::string>& pairs) const override {
    feed_().subscribe(app, pairs);
  }
  void unsubscribe(const platform::AppHandle& app, const std::vector<std::string>& pairs) const override {
    feed_().unsubscribe(app, pairs);
  }

 private:
  PlatformId id_;
  Feed& (*feed_)();
};

class PollFeed final : public WsAdapter {
 public:
  explicit PollFeed(PlatformId id) : id_(id) {}
  PlatformId platform() const override { return id_; }
  void subscribe(const platform::AppHandle& app, const std::vector<std::string>& pairs) const override {
    poll::subscribe(app, id_, pairs);
  }
  void unsubscribe(const platform::AppHandle& app, const std::vector<std::string>& pairs) const override {
    poll::unsubscribe(app, id_, pairs);
  }

 private:
  PlatformId id_;
};

}  // namespace

std::optional<WsAdapterPtr> dispatch(PlatformId id) {
  switch (id) {
    case PlatformId::Kraken:
      return std::make_unique<FeedSource>(id, &kraken::feed);
    // Their feeds come with their own sources; until then nothing streams.
    case PlatformId::SfoxStaging:
    case PlatformId::SfoxProd:
    case PlatformId::Coinbase:
    case PlatformId::Cryptocom:
    case PlatformId::Okx:
    case PlatformId::Kalshi:
    case PlatformId::PolymarketUs:
      return std::nullopt;
    case PlatformId::Hyperliquid:
      // Loads the agent key into the trader's cache when it is not there yet.
      try {
        (void)web3::hyperliquid::trader();
      } catch (...) {
      }
      return std::make_unique<PollFeed>(id);
    default:
      return std::make_unique<PollFeed>(id);
  }
}

}  // namespace zavro::ws
