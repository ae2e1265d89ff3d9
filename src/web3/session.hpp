#pragma once
// The one approved WalletConnect session that the interface reports: kept
// in the keychain across restarts, turned into a health, and watched by a
// tick every 30 seconds that warns before expiry, drops an expired session
// and flags a relay that stays unreachable. Every change is pushed to the
// interface as "wallet-session-changed".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/runtime.hpp"

namespace zavro::web3::session {

inline constexpr std::string_view kKeychainItem = "wallet_session";
inline constexpr std::string_view kChangedEvent = "wallet-session-changed";

struct WalletSession {
  std::string topic;
  std::string address;  // "0x" and 40 hex digits, in the wallet's own case
  std::vector<std::uint64_t> chains;
  std::string peer_name;
  std::string peer_url;  // may be empty
  std::optional<std::string> peer_icon;
  std::int64_t expiry = 0;  // Unix seconds
  bool operator==(const WalletSession&) const = default;
};

enum class SessionHealth { disconnected, connected, expiring, degraded };

struct WalletStatus {
  std::optional<WalletSession> session;
  SessionHealth health = SessionHealth::disconnected;
  bool relay_connected = false;
  std::optional<std::string> extend_error;  // left out of the JSON when absent
};

std::string_view health_text(SessionHealth health);

// Keys in field order; "peer_icon" null when absent.
void to_json(nlohmann::ordered_json& j, const WalletSession& session);
void to_json(nlohmann::ordered_json& j, const WalletStatus& status);
// Strict: "topic", "address", "chains", "peer_name" and "expiry" required,
// "peer_url" and "peer_icon" optional, other keys ignored; or an array of the
// seven values in field order. Throws platform::json::ReadError naming the key.
WalletSession read_json(const nlohmann::json& j, std::type_identity<WalletSession>);
// The same from text, where a key given twice or text after the value fails too.
WalletSession parse_session(std::string_view text);

// Restores the saved session; called once at start-up before run().
void init();
WalletStatus status();
// The interface's report of a new, changed or ended session.
void report(const platform::AppHandle& app, std::optional<WalletSession> session, const std::string& reason);
void report_relay(const platform::AppHandle& app, bool connected);
void report_extend_failed(const platform::AppHandle& app, std::string message);
void tick(const platform::AppHandle& app);
// The background task: every 30 seconds (the first 30 seconds after start), tick.
platform::runtime::Task<void> run(platform::AppHandle app);

namespace state {
// Back to the state of a fresh process, for tests.
void reset();
}  // namespace state

}  // namespace zavro::web3::session
