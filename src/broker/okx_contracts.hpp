#pragma once
// The contract terms of OKX perpetual swaps, kept for the life of the
// process. OKX quotes swap book sizes in contracts; these turn them into
// base-currency quantities. Filled from the venue's public swap list, either
// on demand by an order-book read or by a background prefetch (the live
// feed's), and never emptied.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "broker/rest.hpp"
#include "platform/runtime.hpp"

namespace zavro::broker::okx_contracts {

using Json = nlohmann::json;

// The public web host that serves the instrument list (not the REST base).
inline constexpr const char* kWebBase = "https://www.okx.com";
inline constexpr const char* kInstrumentsPath = "/api/v5/public/instruments";
inline constexpr std::chrono::seconds kLoadTimeout{15};

struct Contract {
  double ct_val = 0;     // contract value, always > 0
  bool inverse = false;  // "ctType" "inverse"; every other type is linear
  bool operator==(const Contract&) const = default;
};

struct ContractCache {
  // Held for one lookup or one merge, never across a network wait.
  std::mutex mutex;
  std::map<std::string, Contract> entries;  // upper-case instrument ids
};

extern ContractCache CACHE;
// True while a load started by prefetch() runs.
extern std::atomic<bool> LOADING;

// Upper-case id -> contract from the list reply; elements without a text
// "instId" or a text "ctVal" above 0 are left out. Never fails.
std::map<std::string, Contract> parse_instruments(const Json& reply);

// Fetches the swap list from `source` (a fresh client, 15 s, no headers) and
// merges it into CACHE. Fails with the client's error, or "OKX instruments:
// no SWAP contracts in response"; CACHE is unchanged on failure.
platform::runtime::Task<void> load(rest::Endpoint source = {kWebBase});

// The cached contract of an id in any letter case; no request.
std::optional<Contract> cached(std::string_view inst_id);

// Starts one background load on the shared runtime unless one it started is
// still running; returns at once and reports nothing.
void prefetch(rest::Endpoint source = {kWebBase});

}  // namespace zavro::broker::okx_contracts
