#pragma once
// The news lookup behind the assistant's "fetch_news": the turn's provider
// searches the web and summarises; when that gives nothing usable, the best
// matching headlines of a few public RSS and Atom feeds stand in. A focus
// list of news domains (the tool's filter, else the enabled trusted
// sources) steers both. News text is data: it is only ever carried as text
// inside the summary.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai.hpp"
#include "ai/endpoint.hpp"
#include "platform/runtime.hpp"
#include "watcher/settings.hpp"

namespace zavro::ai::news {

using platform::runtime::Task;

struct NewsResult {
  std::string query;    // as received
  std::string source;   // "{provider}_websearch" or "rss"
  std::string summary;
  bool operator==(const NewsResult&) const = default;
};

// One feed: the publisher's bare domain (what focus entries are compared
// with), the built-in trusted source of that domain, and the feed address.
struct Feed {
  std::string_view domain;
  std::string_view source_id;
  std::string_view url;
  bool by_default;  // read when there is no focus list
  // Served from the parent publisher's host rather than the domain's own.
  bool parent_host = false;
};
extern const std::array<Feed, 9> FEEDS;

inline constexpr std::chrono::milliseconds kSearchTimeout{45'000};
inline constexpr std::chrono::milliseconds kFeedTimeout{8'000};
inline constexpr std::size_t kMaxFeeds = 3;
inline constexpr std::size_t kItemsPerFeed = 20;
inline constexpr std::size_t kMaxEntries = 5;
inline constexpr std::size_t kDescriptionChars = 280;

// Fails only when the feeds' HTTPS client cannot be built (its message).
Task<NewsResult> fetch_news(std::string query, std::optional<std::string> source_filter, Provider provider,
                            std::string api_key, std::vector<watcher::settings::TrustedSource> trusted);

// The provider's web-search text; throws with "Claude news {status}:
// {body}" and the like, or the client's own failure.
Task<std::string> fetch_via_claude(std::string prompt, std::string api_key);
Task<std::string> fetch_via_openai(std::string prompt, std::string api_key);
Task<std::string> fetch_via_gemini(std::string prompt, std::string api_key);
// The headline summary of the chosen feeds (a result also when nothing
// matched); throws only when the client cannot be built.
Task<std::string> fetch_via_rss(std::string query, std::vector<std::string> focus);

// ------------------------------------------------------------ pure steps

// The filter reduced to its domain, alone; else the enabled trusted
// sources' domains as stored, in settings order.
std::vector<std::string> focus_list(const std::optional<std::string>& source_filter,
                                    const std::vector<watcher::settings::TrustedSource>& trusted);
std::string build_prompt(std::string_view query, const std::vector<std::string>& focus);
// Lower-cased, without leading "https://", "http://" and "www.", cut at the
// first "/".
std::string normalize_domain(std::string_view text);
// The first n characters (Unicode scalar values) and "…" when longer.
std::string truncate(std::string_view text, std::size_t n);

// Whether a web-search text is an answer: not blank, not "No results found.".
bool accepted(std::string_view text);
// The reply texts of each provider's search reply, joined by blank lines.
std::string claude_text(const nlohmann::json& reply);
std::string openai_text(const nlohmann::json& reply);
std::string gemini_text(const nlohmann::json& reply);

// The feeds a focus list selects: at most three in table order, or the
// two default feeds without a focus list.
std::vector<const Feed*> choose_feeds(const std::vector<std::string>& focus);

// One item of a feed, its texts decoded (entities, CDATA), trimmed.
struct FeedItem {
  std::string title;
  std::string description;
  std::string link;
  bool operator==(const FeedItem&) const = default;
};
// The first `limit` items of an RSS 2.0, RSS 1.0 or Atom document, in
// document order. A markup error keeps the items closed before it; a body
// that is not well-formed and did not start as a feed gives none.
std::vector<FeedItem> feed_items(std::string_view body, std::size_t limit = kItemsPerFeed);

// The query lower-cased and split at Unicode white space, keeping words of
// four bytes or more (repeats kept).
std::vector<std::string> query_words(std::string_view query);

struct ScoredEntry {
  std::size_t score;
  std::string entry;
};
// The item's score against the words (0: left out) and its bullet entry.
std::optional<ScoredEntry> score_item(const FeedItem& item, const std::vector<std::string>& words);
// The summary of the collected entries, best first, stable.
std::string rss_summary(std::string_view query, std::vector<ScoredEntry> entries);

// Points every feed at `{base_url}/{domain}{path and query of its address}`
// on a loopback fake, with the endpoint's CA and time-out; nothing restores
// the publishers' addresses. Tests only.
void use_test_feed_endpoint(std::optional<Endpoint> endpoint);

}  // namespace zavro::ai::news
