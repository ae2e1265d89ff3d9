#pragma once
// The transactions the wallet sent for the system (approvals, wraps, swaps),
// newest first, at most 200, kept in the store "wallet_txs.json". A poller
// asks each pending one's chain for its receipt every 4 seconds until it is
// confirmed, failed or given up as dropped, and tells the interface of every
// change as "wallet-tx-updated".

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::web3::tx {

inline constexpr std::string_view kStoreFile = "wallet_txs.json";
inline constexpr std::string_view kUpdatedEvent = "wallet-tx-updated";
inline constexpr std::size_t kMaxTracked = 200;

enum class TxStatus { pending, confirmed, failed, dropped };

struct TrackedTx {
  std::string hash;  // "0x" and 64 hex digits, lower case
  std::uint64_t chain_id = 0;
  std::string kind;  // "approve", "wrap", "swap", ...
  std::string summary;
  TxStatus status = TxStatus::pending;
  std::int64_t submitted_at = 0;  // Unix seconds
  std::int64_t updated_at = 0;
  std::string explorer_url;  // "" for a chain outside the table
  bool operator==(const TrackedTx&) const = default;
};

std::string_view status_text(TxStatus status);
void to_json(nlohmann::ordered_json& j, const TrackedTx& tx);
// All eight keys required with their exact types; other keys ignored.
TrackedTx read_json(const nlohmann::json& j, std::type_identity<TrackedTx>);

// Loads the stored list; called once at start-up, before run(). Entries that
// do not read are left out of the list but kept in the file; a store that
// cannot be read at all is first copied aside, so nothing is overwritten.
void init(const platform::AppHandle& app);
std::vector<TrackedTx> list();
// Records a sent transaction as pending at the front of the list. Throws
// std::invalid_argument("Invalid transaction hash") unless the hash is "0x"
// and 64 hex digits.
TrackedTx track(const platform::AppHandle& app, std::string_view hash, std::uint64_t chain_id, std::string kind,
                std::string summary);
// Writes `txs` (and the kept unreadable entries) under "txs" and saves the store.
void persist(const platform::AppHandle& app, const std::vector<TrackedTx>& txs);
// One pass of the poller.
platform::runtime::Task<void> poll_once(platform::AppHandle app);
// The poller task: a pass, then 4 seconds' sleep, for ever.
platform::runtime::Task<void> run(platform::AppHandle app);

namespace txs {
// An empty list, as in a fresh process; for tests.
void reset();
}  // namespace txs

}  // namespace zavro::web3::tx
