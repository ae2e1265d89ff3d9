/*
 * Holds one wallet session and the relay's condition in a single mutex-guarded state, and derives
 * a health from them and the current time whenever one is needed. Reports from the interface and a
 * 30-second loop change that state; session changes made by a report or by expiry are also written
 * to the keychain. Changes are made under the lock, while notifications and status events go out
 * after it is released, using copies taken inside. Restoring reads the keychain before taking the
 * lock and emits nothing itself.
 */
#include "web3/session.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "platform/json_reader.hpp"
#include "platform/log.hpp"
#include "vault/keychain_backend.hpp"
#include "watcher/notify.hpp"
#include "web3/clock.hpp"
#include "web3/evm_address.hpp"

namespace zavro::web3::session {

namespace {

using nlohmann::json;
namespace pj = platform::json;

constexpr std::int64_t kOneDay = 86400;
// One hour less than kOneDay, so health turns to expiring an hour before the ordinary warning is
// due; a failed renewal closes that gap.
constexpr std::int64_t kWarnWithin = 82800;  // 23 hours
constexpr std::int64_t kRelayGrace = 120;
constexpr auto kTickEvery = std::chrono::seconds(30);

struct State {
  std::optional<WalletSession> session;
  bool relay_connected = false;
  // Start of the current outage; empty while the relay is up or has never been reported down.
  std::optional<std::int64_t> relay_down_since;
  bool relay_warned = false;
  // The expiry already warned about, not the time of the warning, so a session renewed to a new
  // expiry can warn again.
  std::optional<std::int64_t> warned_expiry;
  std::optional<std::string> extend_error;
  // Health last recorded by report() or tick(), which lets tick() emit only on a change. Empty
  // until one of them has run.
  std::optional<SessionHealth> last_health;
};

std::mutex g_mutex;
State g_state;  // STATE, guarded by g_mutex

struct Note {
  std::string title;
  std::string body;
};

// The order of the checks sets the priority: a missing or expired session hides a relay outage,
// and an outage hides a near expiry. With the relay down since 1000, health is degraded from 1120
// on, but not at 1119.
SessionHealth health_of(const State& s, std::int64_t now) {
  if (!s.session || now >= s.session->expiry) return SessionHealth::disconnected;
  if (s.relay_down_since && now - *s.relay_down_since >= kRelayGrace) return SessionHealth::degraded;
  if (s.session->expiry - now < kOneDay) return SessionHealth::expiring;
  return SessionHealth::connected;
}

WalletStatus status_of(const State& s, std::int64_t now) {
  return WalletStatus{s.session, health_of(s, now), s.relay_connected, s.extend_error};
}

// Called with g_mutex held, so stored and in-memory state change in the same order.
void persist(const std::optional<WalletSession>& session) {
  // A keychain failure is only logged, so the in-memory session still changes and the caller goes
  // on to report it.
  try {
    if (session) {
      vault::keychain_backend::save_key(kKeychainItem, nlohmann::ordered_json(*session).dump());
    } else {
      vault::keychain_backend::delete_key(kKeychainItem);
    }
  } catch (const std::exception& e) {
    platform::log::line("wallet", fmt::format("persist session failed: {}", e.what()));
  }
}

void emit_status(const platform::AppHandle& app, const WalletStatus& status) {
  app.emit(std::string(kChangedEvent), nlohmann::ordered_json(status));
}

void notify(const platform::AppHandle& app, const Note& note) {
  watcher::notify::emit_rich(app, note.title, note.body, "wallet");
}

std::string disconnect_reason(std::string_view reason) {
  if (reason == "restore_missing") return "The saved wallet session could not be restored.";
  if (reason == "deleted") return "Your wallet ended the WalletConnect session.";
  if (reason == "expired") return "The WalletConnect session expired.";
  return "The wallet connection was lost.";
}

}  // namespace

std::string_view health_text(SessionHealth health) {
  switch (health) {
    case SessionHealth::disconnected: return "disconnected";
    case SessionHealth::connected: return "connected";
    case SessionHealth::expiring: return "expiring";
    case SessionHealth::degraded: return "degraded";
  }
  // Reached only if the value is none of the enumerators.
  return "disconnected";
}

void to_json(nlohmann::ordered_json& j, const WalletSession& s) {
  j = nlohmann::ordered_json::object();
  j["topic"] = s.topic;
  j["address"] = s.address;
  j["chains"] = s.chains;
  j["peer_name"] = s.peer_name;
  j["peer_url"] = s.peer_url;
  j["peer_icon"] = s.peer_icon ? nlohmann::ordered_json(*s.peer_icon) : nlohmann::ordered_json(nullptr);
  j["expiry"] = s.expiry;
}

void to_json(nlohmann::ordered_json& j, const WalletStatus& s) {
  j = nlohmann::ordered_json::object();
  j["session"] = s.session ? nlohmann::ordered_json(*s.session) : nlohmann::ordered_json(nullptr);
  j["health"] = std::string(health_text(s.health));
  j["relay_connected"] = s.relay_connected;
  if (s.extend_error) j["extend_error"] = *s.extend_error;
}

// The empty tag argument selects this overload by target type. In the array form position alone
// gives meaning, so the length is checked before any index is read, and the indexes must stay in
// step with the field order.
WalletSession read_json(const json& j, std::type_identity<WalletSession>) {
  WalletSession s;
  if (j.is_array()) {
    if (j.size() != 7)
      throw pj::ReadError(fmt::format("invalid length {}, expected struct WalletSession with 7 elements", j.size()));
    s.topic = pj::read_as<std::string>(j[0]);
    s.address = pj::read_as<std::string>(j[1]);
    s.chains = pj::read_as<std::vector<std::uint64_t>>(j[2]);
    s.peer_name = pj::read_as<std::string>(j[3]);
    s.peer_url = pj::read_as<std::string>(j[4]);
    s.peer_icon = pj::read_as<std::optional<std::string>>(j[5]);
    s.expiry = pj::read_as<std::int64_t>(j[6]);
    return s;
  }
  pj::expect_object(j, "WalletSession");
  pj::field(j, "topic", s.topic);
  pj::field(j, "address", s.address);
  pj::field(j, "chains", s.chains);
  pj::field(j, "peer_name", s.peer_name);
  pj::field_or_default(j, "peer_url", s.peer_url);
  pj::field_or_default(j, "peer_icon", s.peer_icon);
  pj::field(j, "expiry", s.expiry);
  return s;
}

WalletSession parse_session(std::string_view text) {
  return read_json(pj::parse_strict(text), std::type_identity<WalletSession>{});
}

void init() {
  std::optional<WalletSession> restored;
  try {
    if (auto text = vault::keychain_backend::get_key(kKeychainItem)) {
      // Expiry is not checked here; a session that ran out while the program was closed is
      // restored, then dropped with a notice by the first tick().
      auto session = parse_session(*text);
      // Only a well-formed account goes on to chain requests.
      if (is_address_text(session.address)) restored = std::move(session);
    }
  } catch (const std::exception&) {
    // Unreadable or not a session: start without one, as after a clean exit.
  }
  std::lock_guard lock(g_mutex);
  g_state.session = std::move(restored);
}

WalletStatus status() {
  const auto now = now_seconds();
  std::lock_guard lock(g_mutex);
  return status_of(g_state, now);
}

// Replaces the session, empty meaning ended, and always emits the status, even if health is
// unchanged. The status is copied under the lock because the argument has been moved from by the
// time notices are sent.
void report(const platform::AppHandle& app, std::optional<WalletSession> session, const std::string& reason) {
  const auto now = now_seconds();
  bool had_session = false;
  WalletStatus result;
  {
    std::lock_guard lock(g_mutex);
    had_session = g_state.session.has_value();
    if (reason == "connected" || reason == "extended") g_state.extend_error.reset();
    if (!session) {
      g_state.extend_error.reset();
      g_state.warned_expiry.reset();
    }
    g_state.session = std::move(session);
    persist(g_state.session);
    result = status_of(g_state, now);
    // Recorded so that the next tick() does not emit the same health again.
    g_state.last_health = result.health;
  }
  // Only losing an existing session notifies; a repeated report of no session, or the user's own
  // disconnect, stays silent.
  if (had_session && !result.session && reason != "user_disconnect") {
    notify(app, {"Wallet disconnected",
                 fmt::format("{} Reconnect in Settings → DEX Trading.", disconnect_reason(reason))});
  }
  emit_status(app, result);
}

void report_relay(const platform::AppHandle& app, bool connected) {
  const auto now = now_seconds();
  {
    std::lock_guard lock(g_mutex);
    g_state.relay_connected = connected;
    if (connected) {
      g_state.relay_down_since.reset();
      g_state.relay_warned = false;
    } else if (!g_state.relay_down_since) {
      g_state.relay_down_since = now;
    }
  }
  // Runs after the inner scope has released g_mutex, since tick() locks it again and the mutex is
  // not recursive.
  tick(app);
}

void report_extend_failed(const platform::AppHandle& app, std::string message) {
  {
    std::lock_guard lock(g_mutex);
    g_state.extend_error = std::move(message);
  }
  tick(app);
}

// Notes are gathered under the lock and sent after it. Expiry is handled first, so a session
// dropped here gets neither the expiring nor the degraded notice.
void tick(const platform::AppHandle& app) {
  const auto now = now_seconds();
  std::vector<Note> notes;
  std::optional<SessionHealth> previous;
  WalletStatus result;
  {
    std::lock_guard lock(g_mutex);
    State& s = g_state;
    if (s.session && now >= s.session->expiry) {
      s.session.reset();
      s.warned_expiry.reset();
      s.extend_error.reset();
      persist(std::nullopt);
      notes.push_back({"Wallet session expired", "Reconnect your wallet in Settings → DEX Trading."});
    }
    if (s.session) {
      const std::int64_t left = s.session->expiry - now;
      // With 85,000 seconds left, a failed renewal warns now; without one the warning waits until
      // fewer than 82,800 remain.
      const bool due = left < kWarnWithin || (s.extend_error && left < kOneDay);
      if (left > 0 && s.warned_expiry != s.session->expiry && due) {
        s.warned_expiry = s.session->expiry;
        // Rounds to the nearest hour, but never below 1: 5,400 seconds gives 2, and 1,000 gives 1
        // rather than 0.
        const std::int64_t hours = std::max<std::int64_t>(1, (left + 1800) / 3600);
        const std::string renewal =
            s.extend_error ? fmt::format(" Automatic renewal failed: {}.", *s.extend_error) : std::string();
        notes.push_back({"Wallet session expiring",
                         fmt::format("Expires in ~{}h.{} Open your wallet app or reconnect.", hours, renewal)});
      }
    }
    const auto health = health_of(s, now);
    if (health == SessionHealth::degraded && !s.relay_warned) {
      // One notice per outage; only a report that the relay is connected rearms it.
      s.relay_warned = true;
      notes.push_back({"Wallet connection degraded",
                       "Can't reach the WalletConnect relay — wallet approvals can't be delivered. Check your "
                       "network."});
    }
    previous = s.last_health;
    s.last_health = health;
    result = status_of(s, now);
  }
  for (const auto& note : notes) notify(app, note);
  // An empty previous value differs from every health, so the first tick emits unless report() ran
  // before it.
  if (previous != result.health) emit_status(app, result);
}

// The handle is taken by value so that the coroutine keeps its own copy across suspensions. A tick
// that throws is logged and the loop continues.
platform::runtime::Task<void> run(platform::AppHandle app) {
  for (;;) {
    co_await clock().sleep(kTickEvery);
    try {
      tick(app);
    } catch (const std::exception& e) {
      platform::log::line("wallet", fmt::format("session tick failed: {}", e.what()));
    }
  }
}

namespace state {
// Clears memory only; the saved keychain entry stays.
void reset() {
  std::lock_guard lock(g_mutex);
  g_state = State{};
}
}  // namespace state

}  // namespace zavro::web3::session
