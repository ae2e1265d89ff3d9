/*
 * Builds RSS and Atom documents as text from a list of items and registers them as fixed replies
 * on a loopback server. A document is rendered once, when its path is registered, so later changes
 * to the list do not reach it. Other calls register an arbitrary body with a chosen status, or a
 * path that gives no answer, for testing how a reader copes with failures.
 */
#include "fakes/fake_news_feeds.hpp"

#include <fmt/format.h>

namespace zavro::fakes {

// Works in a single pass, so the ampersands it writes are not escaped again: "A & <b>" becomes "A
// &amp; &lt;b&gt;". Text that is already escaped is escaped once more.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string rss_document(const std::vector<NewsItem>& items, std::string_view channel) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<rss version=\"2.0\" xmlns:atom=\"http://www.w3.org/2005/Atom\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "<channel>\n";
  out += fmt::format("  <title>{}</title>\n  <link>https://example.test/</link>\n", xml_escape(channel));
  out += "  <description>Latest headlines</description>\n";
  out += "  <atom:link href=\"https://example.test/rss\" rel=\"self\" type=\"application/rss+xml\"/>\n";
  // Numbers items by position from 1, so guids are distinct within one document but repeat between
  // documents.
  std::size_t n = 0;
  for (const auto& item : items) {
    ++n;
    out += "  <item>\n";
    out += fmt::format("    <title>{}</title>\n", xml_escape(item.title));
    if (!item.link.empty()) out += fmt::format("    <link>{}</link>\n", xml_escape(item.link));
    // Left unescaped because a parser takes CDATA literally: an escaped '&' would reach the reader
    // as the five characters "&amp;".
    out += fmt::format("    <description><![CDATA[{}]]></description>\n", item.description);
    out += fmt::format("    <guid isPermaLink=\"false\">item-{}</guid>\n", n);
    // Every item carries the same time, so sorting by date cannot tell them apart.
    out += "    <pubDate>Thu, 17 Dec 2026 09:00:00 +0000</pubDate>\n";
    out += "    <dc:creator>Desk</dc:creator>\n";
    out += "  </item>\n";
  }
  out += "</channel>\n</rss>\n";
  return out;
}

std::string atom_document(const std::vector<NewsItem>& items, std::string_view feed) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n";
  out += fmt::format("  <title>{}</title>\n  <id>urn:feed:markets</id>\n", xml_escape(feed));
  out += "  <updated>2026-12-17T09:00:00Z</updated>\n";
  out += "  <link rel=\"self\" href=\"https://example.test/atom\"/>\n";
  std::size_t n = 0;
  for (const auto& item : items) {
    ++n;
    out += "  <entry>\n";
    out += fmt::format("    <title type=\"text\">{}</title>\n", xml_escape(item.title));
    out += fmt::format("    <id>urn:entry:{}</id>\n", n);
    out += "    <updated>2026-12-17T09:00:00Z</updated>\n";
    if (!item.link.empty()) {
      // Comes before the real link so that a reader taking the first link gets the wrong address;
      // it has to choose by rel. An item without a link gets neither element.
      out += "    <link rel=\"related\" href=\"https://example.test/related\"/>\n";
      out += fmt::format("    <link rel=\"alternate\" type=\"text/html\" href=\"{}\"/>\n", xml_escape(item.link));
    }
    // Escaped here, unlike the RSS description, since this element is ordinary parsed text.
    out += fmt::format("    <summary>{}</summary>\n", xml_escape(item.description));
    out += "  </entry>\n";
  }
  out += "</feed>\n";
  return out;
}

// For a count of 2 and the topic "ether" the titles are "ether headline 1" and "ether headline 2",
// and each number recurs in the description and link, which keeps items distinct. A count of 0
// gives an empty list.
std::vector<NewsItem> numbered_items(std::size_t count, std::string_view topic) {
  std::vector<NewsItem> items;
  items.reserve(count);
  for (std::size_t n = 1; n <= count; ++n)
    items.push_back({fmt::format("{} headline {}", topic, n),
                     fmt::format("Markets moved as {} traders weighed the latest figures (story {}).", topic, n),
                     fmt::format("https://example.test/{}/{}", topic, n)});
  return items;
}

void FakeNewsFeeds::rss(const std::string& path, const std::vector<NewsItem>& items) {
  server_.on("GET", path, Reply{.headers = {{"Content-Type", "application/rss+xml; charset=utf-8"}},
                                .body = rss_document(items)});
}

void FakeNewsFeeds::atom(const std::string& path, const std::vector<NewsItem>& items) {
  server_.on("GET", path, Reply{.headers = {{"Content-Type", "application/atom+xml"}}, .body = atom_document(items)});
}

void FakeNewsFeeds::raw(const std::string& path, std::string body, unsigned status) {
  // The type is text/html whatever the body holds, so even a valid feed served this way arrives
  // mislabelled.
  server_.on("GET", path, Reply{.status = status, .headers = {{"Content-Type", "text/html"}}, .body = std::move(body)});
}

// With no reply coming, the client's own time limit has to end the wait.
void FakeNewsFeeds::silent(const std::string& path) { server_.on("GET", path, Reply{.never_answer = true}); }

}  // namespace zavro::fakes
