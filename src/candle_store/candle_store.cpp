#include "candle_store/candle_store.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "platform/log.hpp"

namespace zavro::candle_store {

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writes of one series go through here in order, so an older copy never
// lands on disk after a newer one.
struct WriteGate {
  std::mutex mutex;
  std::uint64_t written = 0;  // version of the last copy written
};

struct Series {
  std::vector<Candle> candles;  // ascending, one per whole second
  std::optional<Clock::time_point> last_flush;
  std::uint64_t version = 0;
  std::shared_ptr<WriteGate> gate = std::make_shared<WriteGate>();
};

// The whole cache behind one lock, keyed by the series' file path (its
// name alone when there is no folder).
std::mutex M;
std::unordered_map<std::string, Series>& mem() {
  static auto* cache = new std::unordered_map<std::string, Series>();
  return *cache;
}

// Truncation toward zero, saturating where a double leaves the 64-bit range.
std::int64_t whole_seconds(double time) {
  constexpr double limit = 9.2e18;
  if (time >= limit) return std::numeric_limits<std::int64_t>::max();
  if (time <= -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(time);
}

bool acceptable(const Candle& c) {
  // Only finite prices, so that every series can be written as JSON and read back.
  for (double v : c)
    if (!std::isfinite(v)) return false;
  return c[0] > 0 && c[0] < 9.2e18;
}

// Decodes one UTF-8 scalar value starting at `i`; returns its length in
// bytes (an invalid byte counts as one character of its own).
std::size_t scalar_length(std::string_view text, std::size_t i) {
  auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  if (i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return length;
}

void append_component(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    std::size_t length = scalar_length(text, i);
    bool keep = length == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    out += keep ? c : '_';
    i += length;
  }
}

// The file of a series, or nothing when there is no folder or the name would
// leave it. Names are built from page and bridge arguments, so this is
// checked rather than assumed.
std::optional<stdfs::path> series_path(const platform::AppHandle& app, const std::string& name) {
  auto folder = dir(app);
  if (!folder) return std::nullopt;
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
      name.find("..") != std::string::npos)
    return std::nullopt;
  stdfs::path path = *folder / name;
  if (path.parent_path() != *folder || path.filename() != name) return std::nullopt;
  return path;
}

std::vector<Candle> load(const std::optional<stdfs::path>& path) {
  if (!path) return {};
  try {
    auto text = platform::fs::read_file_if_exists(*path);
    if (!text) return {};
    auto rows = nlohmann::json::parse(*text);
    if (!rows.is_array()) return {};
    std::vector<Candle> candles;
    candles.reserve(rows.size());
    for (const auto& row : rows) {
      if (!row.is_array() || row.size() != 5) return {};
      Candle c{};
      for (std::size_t k = 0; k < 5; ++k) {
        if (!row[k].is_number()) return {};
        c[k] = row[k].get<double>();
      }
      candles.push_back(c);
    }
    // A file edited by hand may be out of order; the searches need order.
    std::stable_sort(candles.begin(), candles.end(), [](const Candle& a, const Candle& b) {
      return whole_seconds(a[0]) < whole_seconds(b[0]);
    });
    std::vector<Candle> unique;
    unique.reserve(candles.size());
    for (const auto& c : candles) {
      if (!unique.empty() && whole_seconds(unique.back()[0]) == whole_seconds(c[0]))
        unique.back() = c;
      else
        unique.push_back(c);
    }
    return unique;
  } catch (...) {
    return {};
  }
}

std::string serialise(const std::vector<Candle>& candles) {
  std::string out = "[";
  for (std::size_t i = 0; i < candles.size(); ++i) {
    if (i) out += ',';
    out += '[';
    for (std::size_t k = 0; k < 5; ++k) {
      if (k) out += ',';
      out += platform::json::decimal_text(candles[i][k]);
    }
    out += ']';
  }
  out += ']';
  return out;
}

struct Access {
  std::string name;
  std::optional<stdfs::path> path;
  std::string key;
};

Access locate(const platform::AppHandle& app, std::string_view timeframe, std::string_view platform,
              std::string_view pair) {
  Access a;
  a.name = file_name(timeframe, platform, pair);
  a.path = series_path(app, a.name);
  a.key = a.path ? a.path->string() : a.name;
  return a;
}

// With M held: the series, loaded from its file at first use.
Series& series_locked(const Access& a) {
  auto& cache = mem();
  auto it = cache.find(a.key);
  if (it == cache.end()) {
    Series fresh;
    fresh.candles = load(a.path);
    it = cache.emplace(a.key, std::move(fresh)).first;
  }
  return it->second;
}

std::vector<Candle> merge(const std::vector<Candle>& cached, const std::vector<Candle>& given) {
  // Given candles by whole second, the later of two with one second winning.
  std::vector<std::pair<std::int64_t, Candle>> fresh;
  fresh.reserve(given.size());
  for (const auto& c : given)
    if (acceptable(c)) fresh.emplace_back(whole_seconds(c[0]), c);
  std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::int64_t, Candle>> deduped;
  deduped.reserve(fresh.size());
  for (auto& entry : fresh) {
    if (!deduped.empty() && deduped.back().first == entry.first)
      deduped.back() = entry;
    else
      deduped.push_back(entry);
  }

  std::vector<Candle> merged;
  merged.reserve(cached.size() + deduped.size());
  std::size_t i = 0, j = 0;
  while (i < cached.size() || j < deduped.size()) {
    if (j == deduped.size()) {
      merged.push_back(cached[i++]);
    } else if (i == cached.size()) {
      merged.push_back(deduped[j++].second);
    } else {
      auto cached_key = whole_seconds(cached[i][0]);
      if (cached_key < deduped[j].first) {
        merged.push_back(cached[i++]);
      } else if (deduped[j].first < cached_key) {
        merged.push_back(deduped[j++].second);
      } else {
        merged.push_back(deduped[j++].second);
        ++i;
      }
    }
  }
  if (merged.size() > kMaxCandles) merged.erase(merged.begin(), merged.end() - kMaxCandles);
  return merged;
}

void write(const Access& a, const std::vector<Candle>& copy, std::uint64_t version,
           const std::shared_ptr<WriteGate>& gate) {
  if (!a.path) return;
  std::lock_guard lock(gate->mutex);
  if (version <= gate->written) return;  // a newer copy is already on disk
  try {
    // A fresh temporary name per write, then a rename over the file.
    platform::fs::write_file_atomic(*a.path, serialise(copy), 0644);
    gate->written = version;
  } catch (const std::exception& e) {
    platform::log::line("candles", fmt::format("save {} failed: {}", a.name, e.what()));
  }
}

}  // namespace

std::string file_name(std::string_view timeframe, std::string_view platform, std::string_view pair) {
  std::string frame;
  for (char c : timeframe) {
    if (c >= 'A' && c <= 'Z') {
      frame += 'U';
      frame += static_cast<char>(c - 'A' + 'a');
    } else {
      frame += c;
    }
  }
  std::string name;
  append_component(name, frame);
  name += "__";
  append_component(name, platform);
  name += "__";
  append_component(name, pair);
  name += ".json";
  return name;
}

std::optional<std::filesystem::path> dir(const platform::AppHandle& app) {
  if (app.data_dir().empty()) return std::nullopt;
  return app.data_dir() / "candles";
}

void record(const platform::AppHandle& app, std::string_view timeframe, std::string_view platform,
            std::string_view pair, const std::vector<Candle>& candles, platform::runtime::Clock& clock) {
  if (candles.empty()) return;
  const Access a = locate(app, timeframe, platform, pair);
  std::vector<Candle> copy;
  std::uint64_t version = 0;
  std::shared_ptr<WriteGate> gate;
  {
    std::lock_guard lock(M);
    Series& series = series_locked(a);
    std::optional<double> first_time;
    if (!series.candles.empty()) first_time = series.candles.front()[0];
    auto merged = merge(series.candles, candles);
    bool older = !merged.empty() && (!first_time || merged.front()[0] < *first_time);
    series.candles = std::move(merged);
    auto now = clock.monotonic();
    if (series.last_flush && now - *series.last_flush < std::chrono::seconds(60) && !older) return;
    series.last_flush = now;
    copy = series.candles;
    version = ++series.version;
    gate = series.gate;
  }
  write(a, copy, version, gate);
}

std::vector<Candle> latest(const platform::AppHandle& app, std::string_view timeframe, std::string_view platform,
                           std::string_view pair, std::size_t n) {
  const Access a = locate(app, timeframe, platform, pair);
  std::lock_guard lock(M);
  const auto& candles = series_locked(a).candles;
  std::size_t count = std::min(n, candles.size());
  return std::vector<Candle>(candles.end() - static_cast<std::ptrdiff_t>(count), candles.end());
}

std::optional<std::vector<Candle>> page_before(const platform::AppHandle& app, std::string_view timeframe,
                                               std::string_view platform, std::string_view pair,
                                               std::int64_t before, std::size_t limit) {
  const Access a = locate(app, timeframe, platform, pair);
  std::lock_guard lock(M);
  const auto& c = series_locked(a).candles;
  if (c.empty()) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(
      std::partition_point(c.begin(), c.end(), [before](const Candle& x) { return whole_seconds(x[0]) < before; }) -
      c.begin());
  if (i < 2) return std::nullopt;
  const std::size_t from = i > 20 ? i - 20 : 0;
  std::optional<double> step;
  for (std::size_t k = from + 1; k < i; ++k) {
    double gap = c[k][0] - c[k - 1][0];
    if (gap > 0 && (!step || gap < *step)) step = gap;
  }
  if (!step) return std::nullopt;
  const double tolerance = 2 * *step;
  if (static_cast<double>(before) - c[i - 1][0] > tolerance) return std::nullopt;
  std::size_t start = i - 1, count = 1;
  while (start > 0 && count < limit && c[start][0] - c[start - 1][0] <= tolerance) {
    --start;
    ++count;
  }
  return std::vector<Candle>(c.begin() + static_cast<std::ptrdiff_t>(start), c.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace zavro::candle_store
