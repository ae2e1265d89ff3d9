#pragma once
// The account snapshot: venues, rules, balances, positions and the bridge's
// latest quotes, assembled afresh at every use.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::sync {

struct RuleSummary {
  std::string id;
  std::string name;
  bool active = false;
  std::string type;
  std::int64_t updated_at = 0;
};

struct PositionSummary {
  std::string pair;
  std::string side;
  double size = 0;
  std::optional<double> entry;
  std::optional<double> pnl_usd;
};

struct LpAccount {
  std::map<std::string, double> balances;
  std::vector<PositionSummary> positions;
};

struct AccountSnapshot {
  std::string snapshot_at;
  std::map<std::string, LpAccount> lps;
};

struct Quote {
  std::optional<double> bid;  // null when the feed gave none
  std::optional<double> ask;
  std::int64_t ts = 0;
};

struct MarketQuotes {
  std::string quotes_at;
  std::map<std::string, std::map<std::string, Quote>> pairs;  // pair -> venue -> quote
};

struct ZavroSync {
  std::uint32_t schema_version = 1;
  std::string written_at;
  std::optional<std::string> active_lp;
  std::vector<std::string> connected_lps;
  std::vector<RuleSummary> rules;
  AccountSnapshot account_snapshot;
  MarketQuotes market_quotes;
};

// Never fails: a source that fails leaves its part empty.
platform::runtime::Task<ZavroSync> build(platform::AppHandle app);
// "%Y-%m-%dT%H:%M:%SZ" of the current UTC time.
std::string now_iso();
// In declaration order, the pair map merged beside "quotes_at".
nlohmann::ordered_json to_ordered_json(const ZavroSync& record);

}  // namespace zavro::sync
