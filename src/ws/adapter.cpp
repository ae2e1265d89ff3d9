/*
 * Maps a venue to an object that starts and stops its live data. dispatch chooses between two
 * forwarders: one passes calls to a feed found through a stored function, the other to the polling
 * functions along with the venue's id. Neither keeps a list of pairs, so destroying a source does
 * not unsubscribe anything.
 */
#include "ws/adapter.hpp"

#include "web3/hyperliquid_agent.hpp"
#include "ws/coinbase.hpp"
#include "ws/cryptocom.hpp"
#include "ws/kraken.hpp"
#include "ws/okx.hpp"
#include "ws/poll.hpp"
#include "ws/sfox.hpp"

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
  // The accessor is stored, not the feed, so dispatch itself does not touch the feed; it is looked
  // up on each subscribe or unsubscribe.
  Feed& (*feed_)();
};

// Polling is shared between venues, so the id goes with each call to say whose pairs are meant.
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
    case PlatformId::Coinbase:
      return std::make_unique<FeedSource>(id, &coinbase::feed);
    case PlatformId::Okx:
      return std::make_unique<FeedSource>(id, &okx::feed);
    case PlatformId::SfoxStaging:
      // The lambda fixes the environment argument. It captures nothing, so the plus sign can turn
      // it into the plain function pointer that FeedSource stores.
      return std::make_unique<FeedSource>(id, +[]() -> Feed& { return sfox::feed("staging"); });
    case PlatformId::SfoxProd:
      return std::make_unique<FeedSource>(id, +[]() -> Feed& { return sfox::feed("production"); });
    case PlatformId::Cryptocom:
      return std::make_unique<FeedSource>(id, &cryptocom::feed);
    // Listed explicitly, since the default case would give these venues a polling source.
    case PlatformId::Kalshi:
    case PlatformId::PolymarketUs:
      return std::nullopt;
    case PlatformId::Hyperliquid:
      // Loads the agent key into the trader's cache when it is not there yet.
      try {
        (void)web3::hyperliquid::trader();
      } catch (...) {
      }
      // Returned whether or not the trader loaded, as its exceptions are swallowed above.
      return std::make_unique<PollFeed>(id);
    // A venue added to the enum is polled unless it gets a case of its own.
    default:
      return std::make_unique<PollFeed>(id);
  }
}

}  // namespace zavro::ws
