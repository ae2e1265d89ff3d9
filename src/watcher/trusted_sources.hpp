#pragma once
// The news outlets built into the trusted-source list, one table for the
// settings' default and the news lookup's feeds.

#include <array>
#include <string_view>

namespace zavro::watcher::settings {

// The news outlets offered as trusted sources, in the order the Settings
// screen lists them. `url` is the bare lower-case domain a stored source
// carries, which the news lookup compares with its feeds' domains.
struct BuiltinSource {
  std::string_view id;
  std::string_view label;
  std::string_view url;
  std::string_view category;
};
inline constexpr std::array<BuiltinSource, 15> kBuiltinTrustedSources = {{
    {"bloomberg", "Bloomberg", "bloomberg.com", "News"},
    {"reuters", "Reuters", "reuters.com", "News"},
    {"wsj", "Wall Street Journal", "wsj.com", "News"},
    {"ft", "Financial Times", "ft.com", "News"},
    {"cnbc", "CNBC", "cnbc.com", "News"},
    {"investing", "Investing.com", "investing.com", "News"},
    {"yahoo_finance", "Yahoo Finance", "finance.yahoo.com", "Data"},
    {"marketwatch", "MarketWatch", "marketwatch.com", "Data"},
    {"tradingeconomics", "Trading Economics", "tradingeconomics.com", "Macro"},
    {"federalreserve", "Federal Reserve", "federalreserve.gov", "Macro"},
    {"bis", "Bank for Int'l Settlements", "bis.org", "Macro"},
    {"coindesk", "CoinDesk", "coindesk.com", "Crypto"},
    {"cointelegraph", "CoinTelegraph", "cointelegraph.com", "Crypto"},
    {"theblock", "The Block", "theblock.co", "Crypto"},
    {"seeking_alpha", "Seeking Alpha", "seekingalpha.com", "Analysis"},
}};
// The built-in source with that id; the table is fixed, so an unknown id is
// a programming error caught by the tests.
constexpr const BuiltinSource& builtin_source(std::string_view id) {
  for (const auto& source : kBuiltinTrustedSources)
    if (source.id == id) return source;
  return kBuiltinTrustedSources.front();
}

}  // namespace zavro::watcher::settings
