#pragma once
// Loopback news feeds: documents shaped like the publishers' RSS 2.0 and
// Atom feeds (channel metadata, namespaced members, CDATA descriptions,
// entities), served from a FakeServer at the paths a test chooses.
//
//   fakes::FakeServer server;
//   fakes::FakeNewsFeeds feeds(server);
//   feeds.rss("/coindesk.com/arc/outboundfeeds/rss/", {{"Bitcoin ETF approved", "SEC ...", "https://..."}});
//   feeds.atom("/theblock.co/rss.xml", fakes::numbered_items(500, "ether"));
//   feeds.raw("/bis.org/doc/press_rss.xml", "<html>Bad gateway</html>", 502);
//   feeds.silent("/federalreserve.gov/feeds/press_all.xml");   // never answers

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_server.hpp"

namespace zavro::fakes {

struct NewsItem {
  std::string title;
  std::string description;
  std::string link;  // empty: the item has no link element
};

// An RSS 2.0 document: the texts are escaped as XML requires, descriptions
// wrapped in CDATA, each item with a guid, a date and a dc:creator.
std::string rss_document(const std::vector<NewsItem>& items, std::string_view channel = "Markets");
// An Atom 1.0 document: one entry per item with a summary and an alternate
// link.
std::string atom_document(const std::vector<NewsItem>& items, std::string_view feed = "Markets");
// `count` items titled "{topic} headline {n}" with a description naming the
// topic, numbered from 1.
std::vector<NewsItem> numbered_items(std::size_t count, std::string_view topic);
// The text escaped for an XML element or attribute.
std::string xml_escape(std::string_view text);

class FakeNewsFeeds {
 public:
  explicit FakeNewsFeeds(FakeServer& server) : server_(server) {}
  void rss(const std::string& path, const std::vector<NewsItem>& items);
  void atom(const std::string& path, const std::vector<NewsItem>& items);
  void raw(const std::string& path, std::string body, unsigned status = 200);
  void silent(const std::string& path);

 private:
  FakeServer& server_;
};

}  // namespace zavro::fakes
