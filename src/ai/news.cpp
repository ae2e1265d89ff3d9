#include "ai/news.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <pugixml.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "broker/rest.hpp"
#include "platform/http.hpp"
#include "platform/http_fields.hpp"
#include "platform/json.hpp"
#include "platform/task_group.hpp"
#include "platform/text.hpp"
#include "ws/unicode_case.hpp"

namespace zavro::ai::news {

using nlohmann::json;
using platform::http::ClientOptions;
using platform::http::Headers;
using platform::http::HttpClient;
using platform::http::Response;

// Each domain is the `url` of the built-in trusted source named beside it,
// so switching that source on in the settings makes the feed eligible.
const std::array<Feed, 9> FEEDS = {{
    {"reuters.com", "reuters", "https://feeds.reuters.com/reuters/businessNews", true},
    {"cnbc.com", "cnbc", "https://search.cnbc.com/rs/search/combinedcms/view.xml?partnerId=wrss01&id=10001147", true},
    {"investing.com", "investing", "https://www.investing.com/rss/news.rss", false},
    {"coindesk.com", "coindesk", "https://www.coindesk.com/arc/outboundfeeds/rss/", false},
    {"cointelegraph.com", "cointelegraph", "https://cointelegraph.com/rss", false},
    {"theblock.co", "theblock", "https://www.theblock.co/rss.xml", false},
    {"marketwatch.com", "marketwatch", "https://feeds.content.dowjones.io/public/rss/mw_realtimeheadlines", false,
     true},
    {"federalreserve.gov", "federalreserve", "https://www.federalreserve.gov/feeds/press_all.xml", false},
    {"bis.org", "bis", "https://www.bis.org/doc/press_rss.xml", false},
}};

namespace {

constexpr std::string_view kNoResults = "No results found.";
constexpr std::string_view kUserAgent = "ZAVRO/2.0";

broker::rest::TestHosts<Endpoint>& feed_override() {
  static broker::rest::TestHosts<Endpoint> hosts;
  return hosts;
}

// The address a feed is fetched from: the publisher's, or the test fake's.
struct FeedTarget {
  std::string url;
  Endpoint endpoint;
};

FeedTarget feed_target(const Feed& feed) {
  const auto test = feed_override().get_or(Endpoint{});
  if (test.base_url.empty()) return {std::string(feed.url), Endpoint{}};
  const std::string_view url = feed.url;
  const auto host_start = url.find("://") + 3;
  const auto path_start = url.find('/', host_start);
  const std::string_view rest = path_start == std::string_view::npos ? "/" : url.substr(path_start);
  return {fmt::format("{}/{}{}", test.base_url, feed.domain, rest), test};
}

// ------------------------------------------------------------ web search

Task<json> post_search(Provider provider, std::string_view path, Headers headers, const json& body,
                       std::string_view name) {
  const Endpoint at = ai::endpoint(provider);
  ClientOptions options;
  options.timeout = at.timeout.value_or(kSearchTimeout);
  options.extra_ca_pem = at.extra_ca_pem;
  options.default_headers = std::move(headers);
  HttpClient client(std::move(options));
  const Response reply = co_await client.post_json(at.base_url + std::string(path), body.dump());
  json parsed = reply.json();
  if (!reply.ok()) throw std::runtime_error(fmt::format("{} news {}: {}", name, reply.status, parsed.dump()));
  co_return parsed;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += separator;
    out += texts[i];
  }
  return out;
}

// ------------------------------------------------------------ feeds

std::string_view local_name(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The next node in document order; with `skip_children` the subtree of
// `node` is passed over. Iterative, so a deeply nested document cannot
// exhaust the stack.
pugi::xml_node next_in_order(pugi::xml_node node, const pugi::xml_node& root, bool skip_children) {
  if (!skip_children && node.first_child()) return node.first_child();
  while (node && node != root) {
    if (node.next_sibling()) return node.next_sibling();
    node = node.parent();
  }
  return {};
}

// Every piece of character data below the element, in order.
std::string text_of(const pugi::xml_node& element) {
  std::string out;
  for (pugi::xml_node node = element.first_child(); node;
       node = next_in_order(node, element, false)) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) out += node.value();
  }
  return out;
}

pugi::xml_node child_named(const pugi::xml_node& item, std::string_view name) {
  for (const auto& child : item.children())
    if (child.type() == pugi::node_element && local_name(child) == name) return child;
  return {};
}

std::string trimmed(std::string_view text) {
  // XML white space only: what a feed indents its texts with.
  return std::string(platform::text::trim(text));
}

std::string item_link(const pugi::xml_node& item) {
  for (const auto& child : item.children()) {
    if (child.type() != pugi::node_element || local_name(child) != "link") continue;
    // RSS writes the address as text, Atom as "href" of the page link.
    std::string text = trimmed(text_of(child));
    if (!text.empty()) return text;
    const std::string_view rel = child.attribute("rel").value();
    if (rel.empty() || rel == "alternate") {
      std::string href = trimmed(child.attribute("href").value());
      if (!href.empty()) return href;
    }
  }
  return {};
}

FeedItem read_item(const pugi::xml_node& item) {
  FeedItem out;
  out.title = trimmed(text_of(child_named(item, "title")));
  for (std::string_view name : {"description", "summary", "content", "encoded"}) {
    const auto node = child_named(item, name);
    if (!node) continue;
    out.description = trimmed(text_of(node));
    if (!out.description.empty()) break;
  }
  out.link = item_link(item);
  return out;
}

bool is_white_space(std::string_view text, std::size_t at, std::size_t& next) {
  UChar32 c = 0;
  auto i = static_cast<int32_t>(at);
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  next = static_cast<std::size_t>(i);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

// ------------------------------------------------------------ pure steps

namespace {

// One feed fetched and its items scored; nothing when it cannot be fetched.
// The client and the words outlive the read: the caller awaits it.
Task<std::vector<ScoredEntry>> read_feed(HttpClient& client, const Feed& feed, const std::vector<std::string>& words) {
  std::vector<ScoredEntry> scored;
  std::string body;
  try {
    const std::string url = feed_target(feed).url;
    Headers headers{{"user-agent", std::string(kUserAgent)}};
    Response reply = co_await client.get(url, std::move(headers));
    body = std::move(reply.body);
  } catch (const std::exception&) {
    co_return scored;
  }
  for (const auto& item : feed_items(body))
    if (auto entry = score_item(item, words)) scored.push_back(std::move(*entry));
  co_return scored;
}

}  // namespace

std::vector<std::string> focus_list(const std::optional<std::string>& source_filter,
                                    const std::vector<watcher::settings::TrustedSource>& trusted) {
  if (source_filter) return {normalize_domain(*source_filter)};
  std::vector<std::string> focus;
  for (const auto& source : trusted)
    if (source.enabled) focus.push_back(source.url);
  return focus;
}

std::string build_prompt(std::string_view query, const std::vector<std::string>& focus) {
  std::string prefix;
  if (!focus.empty())
    prefix = fmt::format("Focus your search on these trusted financial sources: {}. ", joined(focus, ", "));
  return fmt::format(
      "{}Search for and summarize the latest information about: \"{}\". Provide a concise 2\u20133 paragraph summary "
      "with key facts, figures, and source names. Be specific and factual. Include any relevant numbers, dates, or "
      "quotes.",
      prefix, query);
}

std::string normalize_domain(std::string_view text) {
  std::string lower = ws::unicode_lower(text);
  std::string_view rest = lower;
  for (std::string_view prefix : {"https://", "http://", "www."})
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  return std::string(rest.substr(0, rest.find('/')));
}

std::string truncate(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == n) return std::string(text.substr(0, i)) + "\u2026";
    ++chars;
  }
  return std::string(text);
}

bool accepted(std::string_view text) {
  const std::string_view t = platform::text::trim(text);
  return !t.empty() && t != kNoResults;
}

std::string claude_text(const json& reply) {
  std::vector<std::string> texts;
  for (const auto& block : platform::json::array_member(reply, "content"))
    if (platform::json::member_text(block, "type") == "text")
      if (const auto text = platform::json::text_opt(platform::json::member(block, "text"))) texts.push_back(*text);
  return joined(texts, "\n\n");
}

std::string openai_text(const json& reply) {
  std::vector<std::string> texts;
  for (const auto& item : platform::json::array_member(reply, "output")) {
    if (platform::json::member_text(item, "type") != "message") continue;
    for (const auto& part : platform::json::array_member(item, "content"))
      if (platform::json::member_text(part, "type") == "output_text")
        if (const auto text = platform::json::text_opt(platform::json::member(part, "text"))) texts.push_back(*text);
  }
  return joined(texts, "\n\n");
}

std::string gemini_text(const json& reply) {
  std::vector<std::string> texts;
  const json& candidates = platform::json::array_member(reply, "candidates");
  if (candidates.empty()) return {};
  const json& content = platform::json::member(candidates.front(), "content");
  for (const auto& part : platform::json::array_member(content, "parts"))
    if (const auto text = platform::json::text_opt(platform::json::member(part, "text"))) texts.push_back(*text);
  return joined(texts, "\n\n");
}

std::vector<const Feed*> choose_feeds(const std::vector<std::string>& focus) {
  std::vector<const Feed*> chosen;
  for (const auto& feed : FEEDS) {
    const bool wanted = focus.empty() ? feed.by_default
                                      : std::find(focus.begin(), focus.end(), feed.domain) != focus.end();
    if (wanted && chosen.size() < kMaxFeeds) chosen.push_back(&feed);
  }
  return chosen;
}

namespace {

// The first `limit` items of one parse of `text`; `parsed` tells how the
// parse went.
std::vector<FeedItem> parsed_items(std::string_view text, std::size_t limit, pugi::xml_parse_result& parsed) {
  std::vector<FeedItem> items;
  pugi::xml_document doc;
  // Neither a document type nor its entities are read: a feed cannot make
  // the parser fetch or expand anything.
  parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_auto);
  // A markup error leaves the document read up to it. Of a feed, the items
  // closed before the error are whole and kept; the elements still open at
  // the error (the last node and its ancestors) are cut short and dropped.
  // A document that did not start as a feed gives nothing.
  std::vector<pugi::xml_node> open;
  if (!parsed) {
    const std::string_view root = local_name(doc.document_element());
    if (root != "rss" && root != "RDF" && root != "feed") return items;
    for (pugi::xml_node last = doc.last_child(); last; last = last.last_child()) open.push_back(last);
  }
  pugi::xml_node node = doc.first_child();
  while (node && items.size() < limit) {
    const bool is_item =
        node.type() == pugi::node_element && (local_name(node) == "item" || local_name(node) == "entry");
    if (is_item && std::find(open.begin(), open.end(), node) == open.end()) items.push_back(read_item(node));
    node = next_in_order(node, doc, is_item);
  }
  return items;
}

// Just past the `count`-th end tag of an item or entry ("</item>",
// "</rss:entry >"), found by text alone; npos when there are fewer.
std::size_t past_item_end_tags(std::string_view body, std::size_t count) {
  std::size_t seen = 0;
  for (auto at = body.find("</"); at != std::string_view::npos; at = body.find("</", at + 2)) {
    const auto name_start = at + 2;
    const auto name_end = body.find_first_of("> \t\r\n", name_start);
    if (name_end == std::string_view::npos) return std::string_view::npos;
    std::string_view name = body.substr(name_start, name_end - name_start);
    if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (name != "item" && name != "entry") continue;
    const auto close = body.find('>', name_end);
    if (close == std::string_view::npos) return std::string_view::npos;
    if (++seen == count) return close + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<FeedItem> feed_items(std::string_view body, std::size_t limit) {
  if (limit == 0) return {};
  // A feed may hold many more items than are read. Its start, up to the end
  // of the item after the last one read, is parsed first: the cut reads as
  // a markup error, which keeps the items closed before it, and those are
  // the first ones the whole document gives. When the start of a UTF-8 feed
  // gives all `limit` items, they are the answer. Anything else (a feed of
  // fewer items, end tags that were text in a CDATA section or a comment,
  // another encoding, a document that is not a feed) is parsed whole.
  pugi::xml_parse_result parsed;
  if (const auto cut = past_item_end_tags(body, limit + 1); cut < body.size()) {
    auto items = parsed_items(body.substr(0, cut), limit, parsed);
    if (!parsed && parsed.encoding == pugi::encoding_utf8 && items.size() == limit) return items;
  }
  return parsed_items(body, limit, parsed);
}

std::vector<std::string> query_words(std::string_view query) {
  const std::string lower = ws::unicode_lower(query);
  std::vector<std::string> words;
  std::size_t start = 0, i = 0;
  auto flush = [&](std::size_t end) {
    if (end - start > 3) words.emplace_back(lower.substr(start, end - start));
  };
  while (i < lower.size()) {
    std::size_t next = i;
    if (is_white_space(lower, i, next)) {
      flush(i);
      start = next;
    }
    i = next;
  }
  flush(lower.size());
  return words;
}

std::optional<ScoredEntry> score_item(const FeedItem& item, const std::vector<std::string>& words) {
  if (item.title.empty()) return std::nullopt;
  std::size_t score = 1;
  if (!words.empty()) {
    const std::string haystack = ws::unicode_lower(item.title + " " + item.description);
    score = static_cast<std::size_t>(std::count_if(
        words.begin(), words.end(), [&](const std::string& word) { return haystack.find(word) != std::string::npos; }));
    if (score == 0) return std::nullopt;
  }
  std::string entry =
      fmt::format("\u2022 **{}**\n  {}", item.title, truncate(item.description, kDescriptionChars));
  if (!item.link.empty()) entry += "\n  " + item.link;
  return ScoredEntry{score, std::move(entry)};
}

std::string rss_summary(std::string_view query, std::vector<ScoredEntry> entries) {
  if (entries.empty()) return fmt::format("No recent RSS items matched \"{}\".", query);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ScoredEntry& a, const ScoredEntry& b) { return a.score > b.score; });
  std::vector<std::string> best;
  for (std::size_t i = 0; i < entries.size() && i < kMaxEntries; ++i) best.push_back(std::move(entries[i].entry));
  return fmt::format("Recent headlines matching \"{}\":\n\n{}", query, joined(best, "\n\n"));
}

void use_test_feed_endpoint(std::optional<Endpoint> endpoint) { feed_override().use(std::move(endpoint)); }

// ------------------------------------------------------------ the steps

Task<std::string> fetch_via_claude(std::string prompt, std::string api_key) {
  platform::http::check_header_value("x-api-key", api_key);
  Headers headers{{"x-api-key", api_key},
                  {"anthropic-version", "2023-06-01"},
                  {"anthropic-beta", "web-search-2025-03-05"},
                  {"content-type", "application/json"}};
  const json body{{"model", "claude-opus-4-7"},
                  {"max_tokens", 1024},
                  {"tools", json::array({json{{"type", "web_search_20250305"}, {"name", "web_search"}}})},
                  {"messages", json::array({json{{"role", "user"}, {"content", prompt}}})}};
  co_return claude_text(co_await post_search(Provider::Claude, "/v1/messages", std::move(headers), body, "Claude"));
}

Task<std::string> fetch_via_openai(std::string prompt, std::string api_key) {
  const std::string bearer = "Bearer " + api_key;
  platform::http::check_header_value("authorization", bearer);
  Headers headers{{"authorization", bearer}, {"content-type", "application/json"}};
  const json body{{"model", "gpt-4o"}, {"tools", json::array({json{{"type", "web_search_preview"}}})}, {"input", prompt}};
  co_return openai_text(co_await post_search(Provider::OpenAI, "/v1/responses", std::move(headers), body, "OpenAI"));
}

Task<std::string> fetch_via_gemini(std::string prompt, std::string api_key) {
  // The key travels in the query; encoding leaves a real key unchanged and
  // keeps any other text from reshaping the address.
  const std::string path = fmt::format("/v1beta/models/gemini-2.5-flash:generateContent?key={}",
                                       platform::json::percent_encode(api_key));
  Headers headers{{"content-type", "application/json"}};
  const json body{{"contents", json::array({json{{"role", "user"}, {"parts", json::array({json{{"text", prompt}}})}}})},
                  {"tools", json::array({json{{"google_search", json::object()}}})}};
  co_return gemini_text(co_await post_search(Provider::Gemini, path, std::move(headers), body, "Gemini"));
}

Task<std::string> fetch_via_rss(std::string query, std::vector<std::string> focus) {
  const auto feeds = choose_feeds(focus);
  if (feeds.empty()) co_return fmt::format("No matching RSS feeds for \"{}\".", query);
  const Endpoint test = feed_override().get_or(Endpoint{});
  ClientOptions options;
  options.timeout = test.timeout.value_or(kFeedTimeout);
  options.extra_ca_pem = test.extra_ca_pem;
  HttpClient client(std::move(options));

  const auto words = query_words(query);
  // The feeds are fetched side by side on the one client, each read as it
  // arrives; the entries are then taken in feed order, so the summary is
  // the same whichever answers first. A feed that cannot be fetched is
  // passed over.
  std::vector<Task<std::vector<ScoredEntry>>> reads;
  reads.reserve(feeds.size());
  for (const Feed* feed : feeds) reads.push_back(read_feed(client, *feed, words));
  auto settled = co_await platform::runtime::settle_all(std::move(reads));
  std::vector<ScoredEntry> entries;
  for (auto& per_feed : settled.results)
    for (auto& entry : per_feed) entries.push_back(std::move(entry));
  co_return rss_summary(query, std::move(entries));
}

Task<NewsResult> fetch_news(std::string query, std::optional<std::string> source_filter, Provider provider,
                            std::string api_key, std::vector<watcher::settings::TrustedSource> trusted) {
  auto focus = focus_list(source_filter, trusted);
  const std::string prompt = build_prompt(query, focus);
  std::optional<std::string> text;
  // Any failure of the search only sends the lookup on to the feeds.
  try {
    switch (provider) {
      case Provider::Claude: text = co_await fetch_via_claude(prompt, api_key); break;
      case Provider::OpenAI: text = co_await fetch_via_openai(prompt, api_key); break;
      case Provider::Gemini: text = co_await fetch_via_gemini(prompt, api_key); break;
    }
  } catch (const std::exception&) {
    text.reset();
  }
  if (text && accepted(*text))
    co_return NewsResult{query, fmt::format("{}_websearch", provider.as_str()), std::move(*text)};
  std::string summary = co_await fetch_via_rss(query, std::move(focus));
  co_return NewsResult{std::move(query), "rss", std::move(summary)};
}

}  // namespace zavro::ai::news
