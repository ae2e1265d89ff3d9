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
    store.usage.emplace(name, usage);
  }
  return store;
}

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

void write_store(const platform::AppHandle& app, const QuotaStore& store) {
  nlohmann::ordered_json usage = nlohmann::ordered_json::object();
  for (const auto& [name, u] : store.usage) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["used"] = u.used;
    entry["window_start_ms"] = u.window_start_ms;
    usage[name] = std::move(entry);
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["usage"] = std::move(usage);
  platform::fs::write_file_atomic(store_path(app), j.dump(2));
}

// Under the lock.
void add_locked(const platform::AppHandle& app, ProviderId id, std::uint32_t amount, std::int64_t now) {
  auto& store = loaded(app);
  const auto window = id.capability().quota.window;
  const std::string key(id.as_str());
  auto it = store.usage.find(key);
  Usage next{amount, now};
  if (it != store.usage.end() && !window_elapsed(window, it->second.window_start_ms, now)) {
    const std::uint64_t sum = std::uint64_t{it->second.used} + amount;
    next = {static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max())),
            it->second.window_start_ms};
  }
  store.usage[key] = next;
  try {
    write_store(app, store);
  } catch (const std::exception&) {
    // The count in memory stands for the rest of the run.
  }
}

std::uint32_t used_now(const QuotaStore& store, ProviderId id, std::int64_t now) {
  auto it = store.usage.find(std::string(id.as_str()));
  if (it == store.usage.end()) return 0;
  if (window_elapsed(id.capability().quota.window, it->second.window_start_ms, now)) return 0;
  return it->second.used;
}

std::uint32_t held_locked(ProviderId id) {
  auto it = STORE.in_flight.find(std::string(id.as_str()));
  return it == STORE.in_flight.end() ? 0 : it->second;
}

QuotaStatus status_of(const QuotaStore& store, ProviderId id, std::int64_t now) {
  const auto& quota = id.capability().quota;
  QuotaStatus s{id, quota.window, quota.unit, quota.limit, 0, 0, false, 0, {}};
  s.used = used_now(store, id, now);
  s.exhausted = s.used >= s.limit;
  s.remaining = s.exhausted ? 0 : s.limit - s.used;
  switch (quota.window) {
    case QuotaWindow::Monthly: {
      auto c = civil(now);
      std::int64_t next_ms = now;
      if (c) {
        const auto next_month = date::year_month{c->day.year(), c->day.month()} + date::months{1};
        next_ms = date::sys_days{next_month / date::day{1}}.time_since_epoch().count() * 86'400'000LL;
      }
      s.reset_seconds = std::max<std::int64_t>(0, next_ms - now) / 1000;
      const auto days = static_cast<std::int64_t>(std::ceil(static_cast<double>(s.reset_seconds) / 86400.0));
      s.reset_label = days >= 2 ? fmt::format("resets in {} days", days) : "resets tomorrow";
      break;
    }
    case QuotaWindow::Daily: {
      auto c = civil(now);
      const std::int64_t seconds_of_day = c ? c->ms_of_day / 1000 : 0;
      s.reset_seconds = std::max<std::int64_t>(0, 86'400 - seconds_of_day);
      const auto hours = static_cast<std::int64_t>(std::ceil(static_cast<double>(s.reset_seconds) / 3600.0));
      s.reset_label = hours >= 2 ? fmt::format("resets in {} hours", hours) : "resets within the hour";
      break;
    }
    case QuotaWindow::PerMinute: {
      auto it = store.usage.find(std::string(id.as_str()));
      const std::int64_t start = it == store.usage.end() ? now : it->second.window_start_ms;
      const std::int64_t elapsed = (now - start) / 1000;
      s.reset_seconds = std::clamp<std::int64_t>(60 - elapsed, 0, 60);
      s.reset_label = "rate-limited \u2014 retry shortly";
      break;
    }
  }
  return s;
}

}  // namespace

std::filesystem::path store_path(const platform::AppHandle& app) { return config::analysis_dir(app) / kFileName; }

QuotaStore load_locked(const platform::AppHandle& app) {
  std::lock_guard lock(STORE.mutex);
  return loaded(app);
}

bool window_elapsed(QuotaWindow window, std::int64_t start_ms, std::int64_t now_ms) {
  switch (window) {
    case QuotaWindow::PerMinute: return now_ms - start_ms > 59'999;
    case QuotaWindow::Daily: {
      auto s = civil(start_ms), n = civil(now_ms);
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
  return status_of(load_locked(app), id, now);
}

bool is_exhausted(const platform::AppHandle& app, ProviderId id, Clock& clock) {
  const auto now = clock.now_ms();
  std::lock_guard lock(STORE.mutex);
  const auto used = std::uint64_t{used_now(loaded(app), id, now)} + held_locked(id);
  return used >= id.capability().quota.limit;
}

bool reserve(const platform::AppHandle& app, ProviderId id, Clock& clock) {
  const auto now = clock.now_ms();
  std::lock_guard lock(STORE.mutex);
  const auto used = std::uint64_t{used_now(loaded(app), id, now)} + held_locked(id);
  if (used >= id.capability().quota.limit) return false;
  ++STORE.in_flight[std::string(id.as_str())];
  return true;
}

void settle(const platform::AppHandle& app, ProviderId id, std::optional<std::uint32_t> amount, Clock& clock) {
  const auto now = clock.now_ms();
  std::lock_guard lock(STORE.mutex);
  auto it = STORE.in_flight.find(std::string(id.as_str()));
  if (it != STORE.in_flight.end() && it->second > 0 && --it->second == 0) STORE.in_flight.erase(it);
  if (amount) add_locked(app, id, *amount, now);
}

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
