#include "commands/drawings.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "platform/fs.hpp"
#include "platform/json_reader.hpp"

namespace zavro::commands::drawings {

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

constexpr const char* kChartsFile = "charts.json";
constexpr const char* kDrawingsFolder = "drawings";

stdfs::path data_dir(const platform::AppHandle& app) {
  if (app.data_dir().empty()) throw std::runtime_error("the application data directory is not known");
  return app.data_dir();
}

// Saves of one file run one at a time, so of two saves the one called last
// is the one left on disk, and a reader only ever sees a whole file.
std::mutex& lock_of(const stdfs::path& file) {
  static std::mutex guard;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();
  std::lock_guard lock(guard);
  auto& slot = (*locks)[file.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The pair's file; the key is checked once more here because it becomes a
// path and the pair comes from the page.
stdfs::path drawings_file(const stdfs::path& folder, std::string_view pair) {
  const std::string key = sanitize(pair);
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'))
      throw std::runtime_error("invalid pair for a drawings file");
  stdfs::path file = folder / (key + ".json");
  if (file.parent_path() != folder) throw std::runtime_error("invalid pair for a drawings file");
  return file;
}

json load_value(const stdfs::path& file) {
  std::error_code error;
  const auto status = stdfs::status(file, error);
  if (error || !stdfs::exists(status)) return json::array();
  std::string text;
  try {
    text = platform::fs::read_file(file);
  } catch (const platform::fs::FsError& e) {
    throw std::runtime_error(e.what());
  }
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return json::array();
  return value;
}

void save_value(const stdfs::path& file, const std::string& text) {
  std::lock_guard lock(lock_of(file));
  platform::fs::write_file_atomic(file, text);
}

std::string pretty(const json& value) { return value.dump(2); }

// The snapshots the page published, by pair key, and the key of the last one.
std::mutex& snapshots_lock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<std::string, json>& SNAPSHOTS() {
  static auto* snapshots = new std::unordered_map<std::string, json>();
  return *snapshots;
}
std::mutex& last_pair_lock() {
  static std::mutex lock;
  return lock;
}
std::optional<std::string>& LAST_PAIR() {
  static auto* last = new std::optional<std::string>();
  return *last;
}

}  // namespace

std::string sanitize(std::string_view pair) {
  std::string key;
  key.reserve(pair.size());
  for (std::size_t i = 0; i < pair.size();) {
    const char c = pair[i];
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
      key += c;
    } else if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else {
      key += '_';
    }
    // A character outside ASCII is one "_", however many bytes it takes; a
    // byte that is not UTF-8 counts as a character of its own.
    const std::size_t length = platform::json::utf8_sequence(pair, i);
    i += length == 0 ? 1 : length;
  }
  return key;
}

stdfs::path charts_path(const platform::AppHandle& app) {
  const stdfs::path dir = data_dir(app);
  platform::fs::create_folders(dir);
  return dir / kChartsFile;
}

stdfs::path drawings_dir(const platform::AppHandle& app) {
  const stdfs::path dir = data_dir(app) / kDrawingsFolder;
  platform::fs::create_folders(dir);
  return dir;
}

json load_charts(const platform::AppHandle& app) { return load_value(charts_path(app)); }

void save_charts(const platform::AppHandle& app, const json& charts) {
  const std::string text = pretty(charts);
  save_value(charts_path(app), text);
}

json load_drawings(const platform::AppHandle& app, const std::string& pair) {
  return load_value(drawings_file(drawings_dir(app), pair));
}

void save_drawings(const platform::AppHandle& app, const std::string& pair, const json& drawings) {
  const stdfs::path file = drawings_file(drawings_dir(app), pair);
  save_value(file, pretty(drawings));
}

void publish_chart_snapshot(const json& snapshot) {
  const auto pair = snapshot.is_object() ? snapshot.find("pair") : snapshot.end();
  if (pair == snapshot.end() || !pair->is_string()) throw std::runtime_error("snapshot missing pair");
  const std::string key = sanitize(pair->get_ref<const std::string&>());
  // Stored before it becomes the last pair, so that a reader never finds the
  // last pair without its snapshot; one lock at a time.
  {
    std::lock_guard lock(snapshots_lock());
    SNAPSHOTS()[key] = snapshot;
  }
  std::lock_guard lock(last_pair_lock());
  LAST_PAIR() = key;
}

std::optional<json> get_snapshot(const std::optional<std::string>& pair) {
  std::lock_guard lock(snapshots_lock());
  std::string key;
  if (pair) {
    key = sanitize(*pair);
  } else {
    std::optional<std::string> last;
    {
      std::lock_guard last_lock(last_pair_lock());
      last = LAST_PAIR();
    }
    if (!last) return std::nullopt;
    key = *last;
  }
  const auto& snapshots = SNAPSHOTS();
  auto found = snapshots.find(key);
  if (found == snapshots.end()) return std::nullopt;
  return found->second;
}

json load_drawings_raw(const platform::AppHandle& app, const std::string& pair) {
  try {
    return load_drawings(app, pair);
  } catch (const std::exception&) {
    return json::array();
  }
}

}  // namespace zavro::commands::drawings
