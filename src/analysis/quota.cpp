/*
 * Counts the units used of each service's allowance, decides whether one more request may go out,
 * and describes the state for display. A request passes reserve(), which holds a unit, and later
 * settle(), which gives it back and records the outcome. The counts and the held units live in
 * STORE under one mutex; the file is read into it on first use and rewritten after each recorded
 * change. Periods end lazily: no timer clears a count, an entry whose window has elapsed is
 * ignored by readers and replaced by the next write.
 */
#include "analysis/quota.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <date/date.h>
#include <fmt/format.h>

#include "analysis/config.hpp"
#include "platform/fs.hpp"
#include "platform/json_reader.hpp"

namespace zavro::analysis::quota {

Store STORE;

namespace {

namespace pj = platform::json;
using std::chrono::milliseconds;

struct Civil {
  date::year_month_day day;
  std::int64_t ms_of_day;
};

// Years 1 to 9999; times outside have no calendar here.
std::optional<Civil> civil(std::int64_t ms) {
  constexpr std::int64_t kFirst = -62'135'596'800'000LL, kLast = 253'402'300'799'999LL;
  if (ms < kFirst || ms > kLast) return std::nullopt;
  const date::sys_time<milliseconds> t{milliseconds{ms}};
  // Floor, not truncation, keeps ms_of_day from going negative before 1970: -1 ms is 31 December
  // 1969 at 86,399,999 ms.
  const auto days = date::floor<date::days>(t);
  const date::year_month_day ymd{days};
  if (!ymd.ok()) return std::nullopt;
  return Civil{ymd, (t - days).count()};
}

QuotaStore parse_store(const std::string& text) {
  const auto j = pj::parse_strict(text);
  pj::expect_object(j, "QuotaStore");
  auto it = j.find("usage");
  if (it == j.end()) throw pj::ReadError("missing field `usage`");
  if (!it->is_object()) pj::mismatch(*it, "a map");
  QuotaStore store;
  for (const auto& [name, entry] : it->items()) {
    pj::expect_object(entry, "Usage");
    Usage usage;
    pj::field(entry, "used", usage.used);
    pj::field(entry, "window_start_ms", usage.window_start_ms);
    // An absent field must stay nullopt and not become 0: 0 would mean that the service itself
    // reported nothing left.
    if (auto remaining = entry.find("remaining"); remaining != entry.end()) {
      std::uint32_t left = 0;
      pj::field(entry, "remaining", left);
      usage.remaining = left;
    }
    store.usage.emplace(name, usage);
  }
  return store;
}

// The caller must hold STORE.mutex, and for as long as it uses the reference. A file that is
// absent or cannot be parsed gives an empty store, which is kept as well, so the read is not tried
// again in this run.
QuotaStore& loaded(const platform::AppHandle& app) {
  if (!STORE.loaded) {
    QuotaStore store;
    try {
      if (auto text = platform::fs::read_file_if_exists(store_path(app))) store = parse_store(*text);
    } catch (const std::exception&) {
      store = {};
    }
    STORE.loaded = std::move(store);
  }
  return *STORE.loaded;
}

// Writes the form that parse_store reads, with `remaining` left out when unset. A failed write
// throws; settle_locked absorbs it.
void write_store(const platform::AppHandle& app, const QuotaStore& store) {
  nlohmann::ordered_json usage = nlohmann::ordered_json::object();
  for (const auto& [name, u] : store.usage) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["used"] = u.used;
    entry["window_start_ms"] = u.window_start_ms;
    if (u.remaining) entry["remaining"] = *u.remaining;
    usage[name] = std::move(entry);
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["usage"] = std::move(usage);
  platform::fs::write_file_atomic(store_path(app), j.dump(2));
}

std::uint32_t saturated(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Under the lock.
void settle_locked(const platform::AppHandle& app, ProviderId id, const Settlement& settlement, std::int64_t now) {
  auto& store = loaded(app);
  const auto window = id.capability().quota.window;
  const std::string key(id.as_str());
  auto it = store.usage.find(key);
  const bool current = it != store.usage.end() && !window_elapsed(window, it->second.window_start_ms, now);
  // An ended period starts afresh at now, dropping the service's old `remaining` along with the
  // count.
  Usage next = current ? it->second : Usage{0, now, std::nullopt};
  if (settlement.reported) {
    // The service's own account is the truth, whatever was counted here.
    next.used = settlement.reported->used;
    next.remaining = settlement.reported->remaining;
  } else if (settlement.spent && next.remaining) {
    // Kept by the service's account: nothing is left of it now.
  } else if (settlement.amount) {
    // The sum is made in 64 bits, so that a count near the 32-bit maximum stops there instead of
    // wrapping round to a small one.
    next.used = saturated(std::uint64_t{next.used} + *settlement.amount);
    // The inner minimum prevents an unsigned wrap: 2 remaining less an amount of 5 gives 0.
    if (next.remaining) next.remaining = *next.remaining - std::min(*next.remaining, *settlement.amount);
  }
  if (settlement.spent && next.remaining) next.remaining = 0;
  // With nothing to record, the stored entry and the file stay as they were, even if the period
  // has ended.
  if (!settlement.reported && !settlement.amount && !settlement.spent) return;
  store.usage[key] = next;
  try {
    write_store(app, store);
  } catch (const std::exception&) {
    // The count in memory stands for the rest of the run.
  }
}

void add_locked(const platform::AppHandle& app, ProviderId id, std::uint32_t amount, std::int64_t now) {
  settle_locked(app, id, Settlement{.amount = amount}, now);
}

// The entry of the service's current period, if any.
const Usage* current_usage(const QuotaStore& store, ProviderId id, std::int64_t now) {
  auto it = store.usage.find(std::string(id.as_str()));
  if (it == store.usage.end()) return nullptr;
  if (window_elapsed(id.capability().quota.window, it->second.window_start_ms, now)) return nullptr;
  // Points into the store, so it is valid only while the store lives and this entry is not
  // replaced.
  return &it->second;
}

// Units the service still allows in the current period.
std::uint64_t left_now(const QuotaStore& store, ProviderId id, std::int64_t now) {
  const std::uint32_t limit = id.capability().quota.limit;
  const Usage* usage = current_usage(store, id, now);
  if (!usage) return limit;
  // The service's own figure goes before the catalogue's limit.
  if (usage->remaining) return *usage->remaining;
  // Compared before subtracting, since a count may pass the limit and the unsigned difference
  // would wrap.
  return usage->used >= limit ? 0 : limit - usage->used;
}

std::uint32_t held_locked(ProviderId id) {
  auto it = STORE.in_flight.find(std::string(id.as_str()));
  return it == STORE.in_flight.end() ? 0 : it->second;
}

QuotaStatus status_of(const QuotaStore& store, ProviderId id, std::int64_t now) {
  const auto& quota = id.capability().quota;
  QuotaStatus s{id, quota.window, quota.unit, quota.limit, 0, 0, false, 0, {}};
  const Usage* usage = current_usage(store, id, now);
  s.used = usage ? usage->used : 0;
  if (usage && usage->remaining) {
    s.remaining = *usage->remaining;
    // With 120 used and 380 remaining the limit shown is 500, whatever the catalogue says.
    s.limit = saturated(std::uint64_t{s.used} + s.remaining);
    s.exhausted = s.remaining == 0;
  } else {
    s.exhausted = s.used >= s.limit;
    s.remaining = s.exhausted ? 0 : s.limit - s.used;
  }
  switch (quota.window) {
    case QuotaWindow::Monthly: {
      auto c = civil(now);
      std::int64_t next_ms = now;
      if (c) {
        // Month arithmetic carries into the year, so December leads to 1 January of the next one.
        const auto next_month = date::year_month{c->day.year(), c->day.month()} + date::months{1};
        next_ms = date::sys_days{next_month / date::day{1}}.time_since_epoch().count() * 86'400'000LL;
      }
      s.reset_seconds = std::max<std::int64_t>(0, next_ms - now) / 1000;
      // Rounded up: 36 hours are 1.5 days and read as 2, while 24 hours or less read as tomorrow.
      const auto days = static_cast<std::int64_t>(std::ceil(static_cast<double>(s.reset_seconds) / 86400.0));
      s.reset_label = days >= 2 ? fmt::format("resets in {} days", days) : "resets tomorrow";
      break;
    }
    case QuotaWindow::Daily: {
      auto c = civil(now);
      const std::int64_t seconds_of_day = c ? c->ms_of_day / 1000 : 0;
      // At 22:30:00 UTC 81,000 seconds have passed, leaving 5,400; that is 1.5 hours, shown as 2.
      s.reset_seconds = std::max<std::int64_t>(0, 86'400 - seconds_of_day);
      const auto hours = static_cast<std::int64_t>(std::ceil(static_cast<double>(s.reset_seconds) / 3600.0));
      s.reset_label = hours >= 2 ? fmt::format("resets in {} hours", hours) : "resets within the hour";
      break;
    }
    case QuotaWindow::PerMinute: {
      auto it = store.usage.find(std::string(id.as_str()));
      const std::int64_t start = it == store.usage.end() ? now : it->second.window_start_ms;
      const std::int64_t elapsed = (now - start) / 1000;
      // An entry begun 45 seconds ago leaves 15. The clamp covers a window long past, which gives
      // 0, and a start later than now, which gives at most 60.
      s.reset_seconds = std::clamp<std::int64_t>(60 - elapsed, 0, 60);
      s.reset_label = "rate-limited \u2014 retry shortly";
      break;
    }
  }
  return s;
}

}  // namespace

std::filesystem::path store_path(const platform::AppHandle& app) { return config::analysis_dir(app) / kFileName; }

// Takes the lock itself, so it must not be called with STORE.mutex held: the mutex is not
// recursive. The copy returned can be read after the lock is released.
QuotaStore load_locked(const platform::AppHandle& app) {
  std::lock_guard lock(STORE.mutex);
  return loaded(app);
}

bool window_elapsed(QuotaWindow window, std::int64_t start_ms, std::int64_t now_ms) {
  switch (window) {
    // A sliding window from its first use: it still runs at 59,999 ms and has ended at 60,000.
    case QuotaWindow::PerMinute: return now_ms - start_ms > 59'999;
    case QuotaWindow::Daily: {
      auto s = civil(start_ms), n = civil(now_ms);
      // The calendar date decides, not the time passed: 23:59 to 00:01 UTC is a new period after
      // two minutes. A time outside the calendar counts as elapsed.
      return !s || !n || s->day != n->day;
    }
    case QuotaWindow::Monthly: {
      auto s = civil(start_ms), n = civil(now_ms);
      return !s || !n || s->day.year() != n->day.year() || s->day.month() != n->day.month();
    }
  }
  return true;
}

void record_usage(const platform::AppHandle& app, ProviderId id, std::uint32_t amount, Clock& clock) {
  const auto now = clock.now_ms();
  std::lock_guard lock(STORE.mutex);
  add_locked(app, id, amount, now);
}

QuotaStatus status(const platform::AppHandle& app, ProviderId id, Clock& clock) {
  const auto now = clock.now_ms();
  // Units held by requests in flight are not part of this, so a status can show one remaining
  // while is_exhausted() is already true.
  return status_of(load_locked(app), id, now);
}

bool is_exhausted(const platform::AppHandle& app, ProviderId id, Clock& clock) {
  const auto now = clock.now_ms();
  std::lock_guard lock(STORE.mutex);
  return held_locked(id) >= left_now(loaded(app), id, now);
}

bool reserve(const platform::AppHandle& app, ProviderId id, Clock& clock) {
  const auto now = clock.now_ms();
  std::lock_guard lock(STORE.mutex);
  // Test and increment share one hold of the lock. With one unit left and none held the first
  // caller gets it; the second finds 1 >= 1 and is refused.
  if (held_locked(id) >= left_now(loaded(app), id, now)) return false;
  ++STORE.in_flight[std::string(id.as_str())];
  return true;
}

// Without an amount this only releases the hold, as for a request that used nothing.
void settle(const platform::AppHandle& app, ProviderId id, std::optional<std::uint32_t> amount, Clock& clock) {
  settle(app, id, Settlement{.amount = amount}, clock);
}

void settle(const platform::AppHandle& app, ProviderId id, const Settlement& settlement, Clock& clock) {
  const auto now = clock.now_ms();
  std::lock_guard lock(STORE.mutex);
  auto it = STORE.in_flight.find(std::string(id.as_str()));
  // The test for a positive count keeps a settle without a reserve from wrapping below zero; an
  // entry that reaches zero is removed.
  if (it != STORE.in_flight.end() && it->second > 0 && --it->second == 0) STORE.in_flight.erase(it);
  // Recorded before the lock is released, otherwise another reserve() could see the unit as free
  // and not yet as used.
  settle_locked(app, id, settlement, now);
}

// The file on disk is left alone.
void reset_for_tests() {
  std::lock_guard lock(STORE.mutex);
  STORE.loaded.reset();
  STORE.in_flight.clear();
}

void to_json(nlohmann::ordered_json& j, const QuotaStatus& s) {
  j = nlohmann::ordered_json::object();
  j["provider"] = s.provider.as_str();
  j["window"] = providers::as_str(s.window);
  j["unit"] = providers::as_str(s.unit);
  j["limit"] = s.limit;
  j["used"] = s.used;
  j["remaining"] = s.remaining;
  j["exhausted"] = s.exhausted;
  j["reset_seconds"] = s.reset_seconds;
  j["reset_label"] = s.reset_label;
}

}  // namespace zavro::analysis::quota
