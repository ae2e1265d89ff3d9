// The news lookup: the focus list and prompt, each provider's web search
// against its loopback fake, and the feeds read with a real XML parser from
// a loopback server (RSS 2.0, Atom, a page that is not XML, 500 items, a
// feed that never answers).

#include <chrono>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ai/endpoint.hpp"
#include "ai/news.hpp"
#include "fakes/fake_news_feeds.hpp"
#include "fakes/fake_providers.hpp"
#include "platform/block_on.hpp"
#include "watcher/trusted_sources.hpp"
#include "tool_fixture.hpp"

namespace zavro::ai::news {
namespace {

using nlohmann::json;
using platform::runtime::block_on;
using watcher::settings::TrustedSource;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TrustedSource source(std::string url, bool enabled = true) {
  return TrustedSource{"id", "Label", std::move(url), "News", enabled, false};
}

// The path a feed is served at on the loopback server.
std::string feed_path(std::string_view domain) {
  for (const auto& feed : FEEDS) {
    if (feed.domain != domain) continue;
    const std::string_view url = feed.url;
    const auto path = url.find('/', url.find("://") + 3);
    std::string rest(url.substr(path));
    rest = rest.substr(0, rest.find('?'));
    return fmt::format("/{}{}", domain, rest);
  }
  ADD_FAILURE() << "no feed for " << domain;
  return {};
}

TEST(NewsFeeds, EveryFeedBelongsToItsTrustedSource) {
  std::set<std::string_view> domains;
  for (const auto& feed : FEEDS) {
    SCOPED_TRACE(std::string(feed.domain));
    EXPECT_TRUE(domains.insert(feed.domain).second);
    EXPECT_EQ(watcher::settings::builtin_source(feed.source_id).id, feed.source_id);
    EXPECT_EQ(watcher::settings::builtin_source(feed.source_id).url, feed.domain);
    const std::string_view url = feed.url;
    ASSERT_TRUE(url.starts_with("https://"));
    const auto host = url.substr(8, url.find('/', 8) - 8);
    // The host is the publisher's domain or one of its subdomains, except
    // where the parent publisher serves the feed.
    const bool own = host == feed.domain || host.ends_with(fmt::format(".{}", feed.domain));
    EXPECT_EQ(own, !feed.parent_host) << host;
  }
  std::vector<std::string_view> defaults;
  for (const auto& feed : FEEDS)
    if (feed.by_default) defaults.push_back(feed.domain);
  EXPECT_THAT(defaults, ElementsAre("reuters.com", "cnbc.com"));
  EXPECT_EQ(kFeedTimeout, std::chrono::seconds(8));
  EXPECT_EQ(kSearchTimeout, std::chrono::seconds(45));
  // The settings' default source is the built-in row.
  EXPECT_EQ(watcher::settings::default_trusted_sources()[0].url, "investing.com");
}

TEST(NewsSteps, FocusPromptAndFeedChoice) {
  const std::pair<const char*, const char*> domains[] = {
      {"https://www.Reuters.com/markets/us", "reuters.com"}, {"http://http://x.org", "x.org"},
      {"www.www.cnbc.com", "cnbc.com"}, {"HTTPS://COINDESK.COM:443/a?b", "coindesk.com:443"}, {"", ""}};
  for (const auto& [in, want] : domains) EXPECT_EQ(normalize_domain(in), want) << in;

  const std::vector<TrustedSource> trusted = {source("investing.com"), source("bis.org", false), source("Theblock.co")};
  EXPECT_THAT(focus_list(std::nullopt, trusted), ElementsAre("investing.com", "Theblock.co"));
  EXPECT_THAT(focus_list(std::string("https://www.CoinDesk.com/markets"), trusted), ElementsAre("coindesk.com"));
  EXPECT_THAT(focus_list(std::string(""), trusted), ElementsAre(""));

  EXPECT_EQ(build_prompt("Fed \"cut\"", {}),
            "Search for and summarize the latest information about: \"Fed \"cut\"\". Provide a concise 2\u20133 "
            "paragraph summary with key facts, figures, and source names. Be specific and factual. Include any "
            "relevant numbers, dates, or quotes.");
  EXPECT_THAT(build_prompt("q", {"a.com", "b.org"}),
              ::testing::StartsWith("Focus your search on these trusted financial sources: a.com, b.org. Search for"));
  EXPECT_THAT(build_prompt("q", {""}), ::testing::StartsWith("Focus your search on these trusted financial sources: . Search"));

  auto domains_of = [](const std::vector<std::string>& focus) {
    std::vector<std::string_view> out;
    for (const Feed* feed : choose_feeds(focus)) out.push_back(feed->domain);
    return out;
  };
  EXPECT_THAT(domains_of({}), ElementsAre("reuters.com", "cnbc.com"));
  EXPECT_THAT(domains_of({"bis.org", "theblock.co", "coindesk.com", "investing.com"}),
              ElementsAre("investing.com", "coindesk.com", "theblock.co"));
  EXPECT_THAT(domains_of({"Reuters.com", "nytimes.com", ""}), ::testing::IsEmpty());

  EXPECT_EQ(truncate(std::string(280, 'a'), 280), std::string(280, 'a'));
  EXPECT_EQ(truncate(std::string(281, 'a'), 280), std::string(280, 'a') + "\u2026");
  EXPECT_EQ(truncate("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");

  EXPECT_THAT(query_words("Bitcoin ETF  approval\u3000Fed\tRATES\u00a0cuts ETF bitcoin"),
              ElementsAre("bitcoin", "approval", "rates", "cuts", "bitcoin"));
  EXPECT_THAT(query_words("fed cut eth"), ::testing::IsEmpty());
  for (const char* text : {"", "  ", " No results found.\n"}) EXPECT_FALSE(accepted(text)) << text;
  for (const char* text : {"No results found", "no results found.", "Rates held."}) EXPECT_TRUE(accepted(text)) << text;
}

TEST(NewsSteps, FeedItemsFromRealShapedDocuments) {
  const auto rss = feed_items(fakes::rss_document({{"Fed & ECB <hold>", "Rates \"unchanged\" &amp; steady", "https://a/1"},
                                                   {"No link here", "Body", ""}}));
  ASSERT_EQ(rss.size(), 2u);
  EXPECT_EQ(rss[0], (FeedItem{"Fed & ECB <hold>", "Rates \"unchanged\" &amp; steady", "https://a/1"}));
  EXPECT_EQ(rss[1].link, "");

  const auto atom = feed_items(fakes::atom_document({{"Ether \u2192 5k", "Summary & more", "https://b/2"}}));
  ASSERT_EQ(atom.size(), 1u);
  EXPECT_EQ(atom[0], (FeedItem{"Ether \u2192 5k", "Summary & more", "https://b/2"}));

  // RSS 1.0: namespaced root, items beside the channel; attributes allowed.
  const auto rdf = feed_items(
      R"(<?xml version="1.0"?><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"><channel rdf:about="x"><title>Board</title></channel><item rdf:about="https://c/3"><title><![CDATA[<b>Press</b> release]]></title><link>https://c/3</link><description>Policy</description></item></rdf:RDF>)");
  ASSERT_EQ(rdf.size(), 1u);
  EXPECT_EQ(rdf[0], (FeedItem{"<b>Press</b> release", "Policy", "https://c/3"}));

  EXPECT_EQ(feed_items(fakes::rss_document(fakes::numbered_items(500, "ether"))).size(), 20u);
  EXPECT_EQ(feed_items(fakes::rss_document(fakes::numbered_items(500, "ether")), 3)[2].title, "ether headline 3");
  for (const char* broken : {"<html><body>Bad gateway", "not xml at all", "", "<rss><channel><item><title>x</title>"})
    EXPECT_TRUE(feed_items(broken).empty()) << broken;
  // One markup error keeps the items closed before it and drops the one it
  // cuts short; a body that is not a feed still gives none.
  {
    const std::string whole = fakes::rss_document(fakes::numbered_items(4, "ether"));
    const auto third = whole.find("ether headline 3</title>");
    ASSERT_NE(third, std::string::npos);
    std::string mismatched = whole;
    mismatched.replace(mismatched.find("</title>", third), 8, "</titel>");
    std::string cut = whole.substr(0, whole.find("</item>", third) - 5);
    std::string atom = fakes::atom_document(fakes::numbered_items(3, "ether"));
    atom.insert(atom.rfind("<entry>"), "<oops></entry>");
    struct Case {
      std::string body;
      std::vector<std::string> titles;
    };
    const Case cases[] = {
        {mismatched, {"ether headline 1", "ether headline 2"}},
        {cut, {"ether headline 1", "ether headline 2"}},
        {atom, {"ether headline 1", "ether headline 2"}},
        {"<html><body><item><title>x</title></item><p></body></html>", {}},
        {"<rss><channel><item><title>x</title></item><item><title>y", {"x"}},
    };
    for (const auto& c : cases) {
      std::vector<std::string> titles;
      for (const auto& item : feed_items(c.body)) titles.push_back(item.title);
      EXPECT_EQ(titles, c.titles) << c.body.substr(0, 400);
    }
  }
  // Of a long feed only the first items are read, the same ones the whole
  // document gives, wherever the text of the feed looks like an item's end
  // tag without being one.
  {
    auto titles_of = [](const std::vector<FeedItem>& items) {
      std::vector<std::string> titles;
      for (const auto& item : items) titles.push_back(item.title);
      return titles;
    };
    auto numbered = [](std::size_t from, std::size_t to) {
      std::vector<std::string> titles;
      for (std::size_t n = from; n <= to; ++n) titles.push_back(fmt::format("ether headline {}", n));
      return titles;
    };
    auto items = fakes::numbered_items(40, "ether");
    const std::string rss = fakes::rss_document(items);
    const std::string atom = fakes::atom_document(items);
    std::string in_cdata = rss;
    const std::string fake_ends = "<p>a</item></item></entry></rss:item ></p>";
    in_cdata.replace(in_cdata.find("the latest figures (story 2)"), 0, fake_ends);
    std::string in_comment = rss;
    in_comment.insert(in_comment.find("<item>"), "<!-- </item></item></item> -->");
    std::string broken_after = rss;
    broken_after.insert(broken_after.find("<title>ether headline 25<"), "<oops></item>");
    std::string broken_before = rss;
    broken_before.insert(broken_before.find("<title>ether headline 9<"), "<oops></item>");
    std::string prefixed = "<r:rss xmlns:r=\"urn:r\"><r:channel>";
    for (int n = 1; n <= 30; ++n) prefixed += fmt::format("<r:item><r:title>t{}</r:title></r:item\n>", n);
    prefixed += "</r:channel></r:rss>";
    std::string not_a_feed = "<html><body>";
    for (int n = 1; n <= 30; ++n) not_a_feed += fmt::format("<item><title>t{}</title></item>", n);
    not_a_feed += "</body></html>";
    std::string nested = "<rss><channel>";
    for (int n = 1; n <= 30; ++n) nested += fmt::format("<item><title>t{}</title><item><title>inner</title></item></item>", n);
    nested += "</channel></rss>";
    std::vector<std::string> t1_to_t20;
    for (int n = 1; n <= 20; ++n) t1_to_t20.push_back(fmt::format("t{}", n));
    std::string latin1 = rss;
    latin1.replace(latin1.find("UTF-8"), 5, "ISO-8859-1");
    // UTF-16 with a byte order mark, ASCII widened.
    std::string utf16 = "\xff\xfe";
    for (char c : rss.substr(rss.find("<rss"))) utf16 += std::string{c, '\0'};

    struct Case {
      std::string name;
      std::string body;
      std::size_t limit;
      std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"rss", rss, 20, numbered(1, 20)},
        {"atom", atom, 20, numbered(1, 20)},
        {"limit one", rss, 1, numbered(1, 1)},
        {"limit past the items", rss, 50, numbered(1, 40)},
        {"exactly the limit", fakes::rss_document(fakes::numbered_items(20, "ether")), 20, numbered(1, 20)},
        {"one past the limit", fakes::rss_document(fakes::numbered_items(21, "ether")), 20, numbered(1, 20)},
        {"end tags in CDATA", in_cdata, 20, numbered(1, 20)},
        {"end tags in a comment", in_comment, 20, numbered(1, 20)},
        {"markup error after the limit", broken_after, 20, numbered(1, 20)},
        {"markup error before the limit", broken_before, 20, numbered(1, 8)},
        {"prefixed names, space in end tags", prefixed, 20, t1_to_t20},
        {"well-formed, not a feed", not_a_feed, 20, t1_to_t20},
        {"items inside items", nested, 20, t1_to_t20},
        {"UTF-16", utf16, 20, numbered(1, 20)},
        {"Latin-1", latin1, 20, numbered(1, 20)},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(titles_of(feed_items(c.body, c.limit)), c.titles) << c.name;
    }
    const auto second = feed_items(in_cdata).at(1);
    EXPECT_EQ(second.description, "Markets moved as ether traders weighed " + fake_ends + "the latest figures (story 2).");
    EXPECT_TRUE(feed_items(rss, 0).empty());
  }
  // A document type's entities are never expanded.
  const auto entity = feed_items(
      R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY boom "BOOM BOOM BOOM">]><rss><channel><item><title>A &boom; B</title></item></channel></rss>)");
  ASSERT_EQ(entity.size(), 1u);
  EXPECT_THAT(entity[0].title, ::testing::Not(HasSubstr("BOOM")));
  // Deep nesting does not recurse.
  std::string deep = "<rss>";
  for (int i = 0; i < 200000; ++i) deep += "<x>";
  EXPECT_TRUE(feed_items(deep).empty());
}

TEST(NewsSteps, ScoringAndSummary) {
  const auto words = query_words("bitcoin approval etf");
  EXPECT_EQ(score_item({"Bitcoin ETF", "approval near", "l"}, words)->score, 2u);  // "etf" is too short
  EXPECT_FALSE(score_item({"Gold", "rallies", "l"}, words));
  EXPECT_FALSE(score_item({"", "bitcoin", "l"}, words));
  EXPECT_EQ(score_item({"Any", "thing", ""}, {})->score, 1u);
  EXPECT_EQ(score_item({"T", "D", "https://x"}, {})->entry, "\u2022 **T**\n  D\n  https://x");
  EXPECT_EQ(score_item({"BITCOINS", "", ""}, query_words("bitcoin bitcoin"))->score, 2u);

  std::vector<ScoredEntry> entries;
  for (std::size_t i = 0; i < 7; ++i) entries.push_back({i == 4 ? 3u : 1u, fmt::format("e{}", i)});
  EXPECT_EQ(rss_summary("Q", entries), "Recent headlines matching \"Q\":\n\ne4\n\ne0\n\ne1\n\ne2\n\ne3");
  EXPECT_EQ(rss_summary("Q", {}), "No recent RSS items matched \"Q\".");
}

class NewsLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    use_test_feed_endpoint(Endpoint{feeds_server.base_url(), "", std::chrono::milliseconds(400)});
    for (auto provider : {Provider::Claude, Provider::OpenAI, Provider::Gemini})
      use_test_endpoint(provider, Endpoint{llm.base_url(), "", std::chrono::seconds(5)});
  }
  void TearDown() override {
    use_test_feed_endpoint(std::nullopt);
    for (auto provider : {Provider::Claude, Provider::OpenAI, Provider::Gemini}) use_test_endpoint(provider, std::nullopt);
  }
  NewsResult lookup(std::string query, std::optional<std::string> filter, Provider provider, std::string key,
                    std::vector<TrustedSource> trusted = {}) {
    return block_on(fetch_news(std::move(query), std::move(filter), provider, std::move(key), std::move(trusted)));
  }
  std::vector<std::string> feed_paths() const {
    std::vector<std::string> out;
    for (const auto& r : feeds_server.requests()) out.push_back(r.path);
    return out;
  }

  fakes::FakeServer feeds_server;
  fakes::FakeNewsFeeds feeds{feeds_server};
  fakes::FakeServer llm;
};

TEST_F(NewsLookup, FeedsOneAfterAnotherPassingOverBrokenAndSilentOnes) {
  feeds.silent(feed_path("coindesk.com"));
  feeds.raw(feed_path("cointelegraph.com"), "<html><body>502 Bad gateway</body></html>", 502);
  auto items = fakes::numbered_items(500, "ether");
  items[2].title = "Ether ETF approval nears";
  feeds.atom(feed_path("theblock.co"), items);
  feeds.rss(feed_path("investing.com"), {{"Bitcoin ETF approval", "Regulators signal approval", "https://i/1"}});

  const auto started = std::chrono::steady_clock::now();
  const std::string summary =
      block_on(fetch_via_rss("ether approval", {"theblock.co", "cointelegraph.com", "coindesk.com"}));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_THAT(feed_paths(), ElementsAre(feed_path("coindesk.com"), feed_path("cointelegraph.com"), feed_path("theblock.co")));
  // The silent feed held the lookup for its own time-out only.
  EXPECT_GE(took, std::chrono::milliseconds(400));
  for (const auto& r : feeds_server.requests()) EXPECT_EQ(r.header("user-agent"), "ZAVRO/2.0");
  EXPECT_EQ(summary,
            "Recent headlines matching \"ether approval\":\n\n"
            "\u2022 **Ether ETF approval nears**\n  Markets moved as ether traders weighed the latest figures (story 3).\n"
            "  https://example.test/ether/3\n\n"
            "\u2022 **ether headline 1**\n  Markets moved as ether traders weighed the latest figures (story 1).\n"
            "  https://example.test/ether/1\n\n"
            "\u2022 **ether headline 2**\n  Markets moved as ether traders weighed the latest figures (story 2).\n"
            "  https://example.test/ether/2\n\n"
            "\u2022 **ether headline 4**\n  Markets moved as ether traders weighed the latest figures (story 4).\n"
            "  https://example.test/ether/4\n\n"
            "\u2022 **ether headline 5**\n  Markets moved as ether traders weighed the latest figures (story 5).\n"
            "  https://example.test/ether/5");
  EXPECT_EQ(block_on(fetch_via_rss("zzzz", {"theblock.co"})), "No recent RSS items matched \"zzzz\".");
  EXPECT_EQ(block_on(fetch_via_rss("x", {"nytimes.com"})), "No matching RSS feeds for \"x\".");
}

TEST_F(NewsLookup, ClaudeSearchAcceptedOrFallingBackToTheFeeds) {
  fakes::FakeAnthropic claude(llm, "sk-ant-news");
  claude.script({fakes::FakeAnthropic::text("  Rates held at 4.5%.\n"), fakes::FakeAnthropic::text(" No results found. "),
                 fakes::FakeAnthropic::message(json::array({json{{"type", "web_search_tool_result"}}}), "end_turn"),
                 fakes::FakeAnthropic::error(529, "overloaded_error", "Overloaded")});
  feeds.rss(feed_path("reuters.com"), {{"Fed holds rates", "Policy makers kept rates", "https://r/1"}});

  EXPECT_EQ(lookup("Fed rates", std::nullopt, Provider::Claude, "sk-ant-news"),
            (NewsResult{"Fed rates", "claude_websearch", "  Rates held at 4.5%.\n"}));
  const auto seen = claude.received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request.header("anthropic-beta"), "web-search-2025-03-05");
  EXPECT_EQ(seen[0].request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen[0].body.dump(),
            json({{"model", "claude-opus-4-7"},
                  {"max_tokens", 1024},
                  {"tools", json::array({{{"type", "web_search_20250305"}, {"name", "web_search"}}})},
                  {"messages", json::array({{{"role", "user"}, {"content", build_prompt("Fed rates", {})}}})}})
                .dump());
  for (int round = 1; round <= 3; ++round) {
    const auto got = lookup("Fed rates", std::nullopt, Provider::Claude, "sk-ant-news");
    EXPECT_EQ(got.source, "rss") << round;
    EXPECT_THAT(got.summary, ::testing::StartsWith("Recent headlines matching \"Fed rates\":\n\n\u2022 **Fed holds rates**"));
  }
  // A key that is not a header value never leaves; the feeds answer.
  EXPECT_EQ(lookup("Fed rates", std::nullopt, Provider::Claude, "bad\nkey").source, "rss");
  EXPECT_EQ(claude.received().size(), 4u);
}

TEST_F(NewsLookup, OpenAiAndGeminiSearches) {
  llm.on("POST", "/v1/responses", [](const fakes::Request&) {
    return fakes::Reply::json(json{
        {"id", "resp_1"},
        {"output", json::array({json{{"type", "web_search_call"}, {"status", "completed"}},
                                json{{"type", "message"},
                                     {"content", json::array({json{{"type", "output_text"}, {"text", "First point."}},
                                                              json{{"type", "refusal"}, {"text", "x"}},
                                                              json{{"type", "output_text"}, {"text", "Second point."}}})}}})}});
  });
  EXPECT_EQ(lookup("CPI", std::string("https://www.Reuters.com/x"), Provider::OpenAI, "sk-oa"),
            (NewsResult{"CPI", "openai_websearch", "First point.\n\nSecond point."}));
  const auto asked = llm.requests().back();
  EXPECT_EQ(asked.header("authorization"), "Bearer sk-oa");
  const json body = json::parse(asked.body);
  EXPECT_EQ(body.at("model"), "gpt-4o");
  EXPECT_EQ(body.at("tools").dump(), R"([{"type":"web_search_preview"}])");
  EXPECT_THAT(body.at("input").get<std::string>(),
              ::testing::StartsWith("Focus your search on these trusted financial sources: reuters.com. "));

  fakes::FakeGemini gemini(llm, "AIza-news");
  gemini.script({fakes::FakeGemini::text("Gemini summary"), fakes::FakeGemini::no_candidates()});
  feeds.rss(feed_path("coindesk.com"), {{"CPI print lifts bitcoin", "Inflation data", ""}});
  EXPECT_EQ(lookup("CPI", std::nullopt, Provider::Gemini, "AIza-news"),
            (NewsResult{"CPI", "gemini_websearch", "Gemini summary"}));
  const auto seen = gemini.received();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body.at("tools").dump(), R"([{"google_search":{}}])");
  // No candidates: the trusted sources choose the feeds.
  const auto fallback = lookup("CPI", std::nullopt, Provider::Gemini, "AIza-news",
                               {source("coindesk.com"), source("reuters.com", false)});
  EXPECT_EQ(fallback.source, "rss");
  EXPECT_EQ(fallback.summary, "Recent headlines matching \"CPI\":\n\n\u2022 **CPI print lifts bitcoin**\n  Inflation data");
}

class NewsTool : public test::ToolTest {};

TEST_F(NewsTool, QueryIsRequiredAndTheResultCarriesThreeTexts) {
  for (const json& input : {json::object(), json{{"query", ""}}, json{{"query", 42}}, json(nullptr)})
    EXPECT_EQ(call("fetch_news", input).dump(), R"({"error":"missing query"})") << input.dump();
  // No venue is needed, and an unknown filter ends in the feeds' sentence.
  fakes::FakeServer llm;
  use_test_endpoint(Provider::Claude, Endpoint{llm.base_url(), "", std::chrono::seconds(5)});
  llm.on("POST", "/v1/messages", fakes::Reply{.status = 500, .body = "<html>down</html>"});
  EXPECT_EQ(call("fetch_news", json{{"query", "fed"}, {"source_filter", "example.org"}}).dump(),
            R"({"query":"fed","source":"rss","summary":"No matching RSS feeds for \"fed\"."})");
  use_test_endpoint(Provider::Claude, std::nullopt);
  EXPECT_TRUE(raised().empty());
}

}  // namespace
}  // namespace zavro::ai::news
