// The news lookup's feed step: parsing and scoring one feed of 200 items
// (RSS 2.0 and Atom), and the whole fallback over three loopback feeds, on
// new connections and on warm ones; and the dispatcher's cost on a
// read-only tool against a warm venue (the in-process scriptable venue,
// then the real Kraken adapter on its loopback fake), next to the adapter
// call alone.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ai/news.hpp"
#include "ai/tools.hpp"
#include "broker/kraken.hpp"
#include "fakes/fake_adapter.hpp"
#include "fakes/fake_kraken.hpp"
#include "fakes/fake_news_feeds.hpp"
#include "fakes/test_app.hpp"
#include "fakes/venue_fixture.hpp"
#include "helix/registry.hpp"
#include "helix/venue_table.hpp"
#include "platform/block_on.hpp"
#include "vault/keychain_backend.hpp"

namespace {

using namespace zavro;
using nlohmann::json;

// Marks every seventh title, starting with the first: indices 0, 7 and so on up to 196, which is
// 29 of the 200 items. Those titles contain "Fed", "rate" and "cuts" from the queries used below,
// whatever the topic.
std::vector<fakes::NewsItem> feed_of(std::string_view topic) {
  auto items = fakes::numbered_items(200, topic);
  for (std::size_t i = 0; i < items.size(); i += 7) items[i].title += " as the Fed weighs rate cuts";
  return items;
}

// Follows one document through the whole step: split into items, score each against the query,
// keep those that get a score, and write the summary. The query words are prepared once, outside
// the timing.
void parse_and_score(benchmark::State& state, const std::string& document) {
  const auto words = ai::news::query_words("Fed rate cuts bitcoin");
  for (auto _ : state) {
    // A fresh list for each iteration, because the summary takes the entries by move and leaves
    // nothing to reuse.
    std::vector<ai::news::ScoredEntry> entries;
    for (const auto& item : ai::news::feed_items(document))
      if (auto scored = ai::news::score_item(item, words)) entries.push_back(std::move(*scored));
    benchmark::DoNotOptimize(ai::news::rss_summary("Fed rate cuts bitcoin", std::move(entries)));
  }
  // Iterations times document size lets the library report throughput in bytes of feed text, which
  // makes the RSS and Atom documents comparable although their lengths differ.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
}

void BM_RssFeedOf200ItemsParseAndScore(benchmark::State& state) {
  parse_and_score(state, fakes::rss_document(feed_of("bitcoin")));
}
BENCHMARK(BM_RssFeedOf200ItemsParseAndScore)->Unit(benchmark::kMicrosecond);

// The query still asks for bitcoin while this feed is about ether, so the two formats can differ
// in how many entries are kept as well as in parsing.
void BM_AtomFeedOf200ItemsParseAndScore(benchmark::State& state) {
  parse_and_score(state, fakes::atom_document(feed_of("ether")));
}
BENCHMARK(BM_AtomFeedOf200ItemsParseAndScore)->Unit(benchmark::kMicrosecond);

// The RSS step over loopback feeds of 200 items each: the three feeds
// together, and one of them alone (its fetch and parse, the bound for the
// three fetched side by side).
struct LoopbackFeeds {
  // The server must be declared before the feeds, which are built on it; destruction then runs the
  // other way round.
  fakes::FakeServer server;
  fakes::FakeNewsFeeds feeds{server};
  LoopbackFeeds() {
    platform::runtime::start();
    // Each path starts with the name of the site, so one loopback server can play all three and
    // tell them apart by path.
    feeds.rss("/investing.com/rss/news.rss", feed_of("bitcoin"));
    feeds.atom("/coindesk.com/arc/outboundfeeds/rss/", feed_of("ether"));
    feeds.rss("/cointelegraph.com/rss", feed_of("solana"));
    ai::news::use_test_feed_endpoint(ai::Endpoint{server.base_url(), "", std::chrono::seconds(5)});
  }
  // The override is global to the news code. It is lifted here, before the members are destroyed,
  // so no later lookup is sent to a server that has gone.
  ~LoopbackFeeds() { ai::news::use_test_feed_endpoint(std::nullopt); }
};

// These names match the first path segments registered in LoopbackFeeds. The single feed below is
// the Atom one, so compare it with the three with that in mind.
const std::vector<std::string> kThreeFeeds = {"investing.com", "coindesk.com", "cointelegraph.com"};
const std::vector<std::string> kOneFeed = {"coindesk.com"};

// Each lookup on a loop of its own: new connections every time.
void rss_fallback(benchmark::State& state, const std::vector<std::string>& focus) {
  LoopbackFeeds loopback;
  for (auto _ : state) {
    // The summary is checked on every pass, because a lookup that failed early would otherwise
    // count as a very fast one.
    const auto summary = platform::runtime::block_on(ai::news::fetch_via_rss("Fed rate cuts", focus));
    if (!summary.starts_with("Recent headlines")) state.SkipWithError("no headlines");
  }
  state.counters["feeds"] = static_cast<double>(focus.size());
}

void BM_RssFallbackOverThreeLoopbackFeeds(benchmark::State& state) { rss_fallback(state, kThreeFeeds); }
BENCHMARK(BM_RssFallbackOverThreeLoopbackFeeds)->Unit(benchmark::kMillisecond);

void BM_RssFallbackOverOneLoopbackFeed(benchmark::State& state) { rss_fallback(state, kOneFeed); }
BENCHMARK(BM_RssFallbackOverOneLoopbackFeed)->Unit(benchmark::kMillisecond);

// Every lookup on the same loop, as in the program: the connections of the
// one before are taken up warm.
void rss_fallback_warm(benchmark::State& state, const std::vector<std::string>& focus) {
  // The feeds are declared before the io_context, so at the end the context and whatever it still
  // holds go first, while the server is still there.
  LoopbackFeeds loopback;
  boost::asio::io_context ctx;
  auto lookup = [&] {
    std::string summary;
    // co_spawn only queues the lookup; run drives it until no work is left. The exception is not
    // looked at: on failure the handler receives an empty string, which fails the headline check
    // below.
    boost::asio::co_spawn(ctx, ai::news::fetch_via_rss("Fed rate cuts", focus),
                          [&](std::exception_ptr, std::string text) { summary = std::move(text); });
    // run leaves the context stopped once it is out of work, and without restart the next run
    // would return at once with no lookup done.
    ctx.restart();
    ctx.run();
    if (!summary.starts_with("Recent headlines")) state.SkipWithError("no headlines");
  };
  lookup();  // opens the connections
  for (auto _ : state) lookup();
  state.counters["feeds"] = static_cast<double>(focus.size());
  // Counts from the start of the server, the untimed first lookup included. While connections are
  // reused it stays at what that lookup opened; a figure that grows with the iterations means they
  // are not.
  state.counters["connections"] = static_cast<double>(loopback.server.connections_accepted());
}

void BM_RssFallbackOverThreeLoopbackFeedsWarm(benchmark::State& state) { rss_fallback_warm(state, kThreeFeeds); }
// Wall-clock time, because the lookup spends much of its time waiting on sockets, which the
// thread's CPU time would leave out.
BENCHMARK(BM_RssFallbackOverThreeLoopbackFeedsWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RssFallbackOverOneLoopbackFeedWarm(benchmark::State& state) { rss_fallback_warm(state, kOneFeed); }
BENCHMARK(BM_RssFallbackOverOneLoopbackFeedWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

// The surroundings the dispatcher needs: a test application, and a stored credential for every key
// item in Kraken's row of the venue table. The application is a member, so it is set up before the
// constructor body writes the keys.
struct Venue {
  test::TestApp t;
  Venue() {
    for (const auto& item : helix::venue_table::row(helix::platform::PlatformId::Kraken).items)
      vault::keychain_backend::save_key(item.name, "secret");
  }
  // The venue table is global, so it is emptied here to keep this benchmark's venue from reaching
  // the next one.
  ~Venue() { helix::registry::use_venues({}); }
  // The tool calls below pass only a pair, so the focus platform is the only place where the
  // context names a venue. It must be the one registered in the table.
  ai::ToolContext context() const {
    ai::ToolContext c{.app = t.app};
    c.focus_platform = "kraken";
    return c;
  }
};

void BM_ExecuteToolGetPriceScriptedVenue(benchmark::State& state) {
  platform::runtime::start();
  Venue v;
  auto venue = fakes::FakeVenue::make();
  venue->price.returns(fakes::price_data("btcusd", 42000));
  helix::registry::VenueTable table;
  // The factory holds its own share of the scripted venue, so the venue lives as long as the table
  // can hand out adapters.
  table.add(helix::platform::PlatformId::Kraken, {[venue] { return venue->adapter(); }, nullptr});
  helix::registry::use_venues(table);
  const auto c = v.context();
  for (auto _ : state) {
    const json got = platform::runtime::block_on(ai::tools::execute_tool("get_price", json{{"pair", "btcusd"}}, c));
    if (ai::tools::is_error(got)) state.SkipWithError(got.dump().c_str());
  }
}
BENCHMARK(BM_ExecuteToolGetPriceScriptedVenue)->Unit(benchmark::kMicrosecond);

// The same scripted answer without registry, credentials or tool input. Both benchmarks go through
// block_on, so that cost cancels out and the difference is what the dispatcher adds.
void BM_AdapterGetPriceScriptedVenue(benchmark::State& state) {
  platform::runtime::start();
  auto venue = fakes::FakeVenue::make();
  venue->price.returns(fakes::price_data("btcusd", 42000));
  auto adapter = venue->adapter();
  for (auto _ : state) benchmark::DoNotOptimize(platform::runtime::block_on(adapter->get_price("btcusd")));
}
BENCHMARK(BM_AdapterGetPriceScriptedVenue)->Unit(benchmark::kMicrosecond);

// The fake server speaks HTTPS with a certificate from the test authority, so the adapter is given
// that authority's certificate to verify it against.
broker::rest::Endpoint kraken_endpoint(const fakes::FakeServer& server) {
  return broker::rest::Endpoint{server.base_url(), fakes::TestCa::get().ca_pem(), std::chrono::seconds(5)};
}

void BM_ExecuteToolGetPriceKrakenLoopback(benchmark::State& state) {
  platform::runtime::start();
  Venue v;
  fakes::FakeServer server{fakes::Scheme::https};
  fakes::FakeKraken kraken(server);
  helix::registry::VenueTable table;
  table.add(helix::platform::PlatformId::Kraken,
            {[&server]() -> broker::AdapterPtr {
               // Each use of the factory makes a new adapter with the key and secret of the fake.
               // The server is captured by reference, so the factory may only be called while this
               // function is running.
               return std::make_unique<broker::kraken::KrakenAdapter>(fakes::kKrakenKey, fakes::kKrakenSecret,
                                                                      kraken_endpoint(server));
             },
             nullptr});
  helix::registry::use_venues(table);
  const auto c = v.context();
  // Warm: the connection is kept between calls.
  platform::runtime::block_on(ai::tools::execute_tool("get_price", json{{"pair", "XBTUSD"}}, c));
  for (auto _ : state) {
    const json got = platform::runtime::block_on(ai::tools::execute_tool("get_price", json{{"pair", "XBTUSD"}}, c));
    if (ai::tools::is_error(got)) state.SkipWithError(got.dump().c_str());
  }
}
BENCHMARK(BM_ExecuteToolGetPriceKrakenLoopback)->Unit(benchmark::kMicrosecond);

// The baseline for the benchmark above: same fake, same pair, but one adapter called directly. The
// first call stays outside the loop so that connecting and the TLS handshake are not timed.
void BM_AdapterGetPriceKrakenLoopback(benchmark::State& state) {
  platform::runtime::start();
  fakes::FakeServer server{fakes::Scheme::https};
  fakes::FakeKraken kraken(server);
  broker::kraken::KrakenAdapter adapter(fakes::kKrakenKey, fakes::kKrakenSecret, kraken_endpoint(server));
  platform::runtime::block_on(adapter.get_price("XBTUSD"));
  for (auto _ : state) benchmark::DoNotOptimize(platform::runtime::block_on(adapter.get_price("XBTUSD")));
}
BENCHMARK(BM_AdapterGetPriceKrakenLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace
