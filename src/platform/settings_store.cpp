#include "platform/settings_store.hpp"

#include <cstdio>
#include <map>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace zavro::platform {
namespace {

// Two spellings of one file must find one store.
std::filesystem::path registry_key(const std::filesystem::path& file) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(file, ec);
  if (!ec) return canonical;
  auto absolute = std::filesystem::absolute(file, ec);
  return (ec ? file : absolute).lexically_normal();
}

void log_unreadable(const std::filesystem::path& file, const std::string& reason) {
  platform::log::line("settings", fmt::format("{}: {}; starting with no entries", file.string(), reason));
}

}  // namespace

std::shared_ptr<SettingsStore> SettingsStore::open(const std::filesystem::path& file) {
  // Kept for the life of the process: entries set but not yet saved must
  // survive until the next open, as the shell's store does.
  static std::mutex registry_mutex;
  static auto* registry = new std::map<std::filesystem::path, std::shared_ptr<SettingsStore>>();

  auto key = registry_key(file);
  std::lock_guard lock(registry_mutex);
  auto& slot = (*registry)[key];
  if (!slot) slot = std::make_shared<SettingsStore>(key);
  return slot;
}

std::shared_ptr<SettingsStore> SettingsStore::open_unshared(const std::filesystem::path& file) {
  return std::make_shared<SettingsStore>(file);
}

SettingsStore::SettingsStore(std::filesystem::path file) : file_(std::move(file)) { load(); }

void SettingsStore::load() {
  std::optional<std::string> text;
  try {
    text = fs::read_file_if_exists(file_);
  } catch (const fs::FsError& e) {
    log_unreadable(file_, e.what());
    return;
  }
  if (!text) return;
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // The parser's message may quote the file, so only the kind of fault is logged.
  if (parsed.is_discarded()) {
    log_unreadable(file_, "not valid JSON");
    return;
  }
  if (!parsed.is_object()) {
    log_unreadable(file_, "not a JSON object");
    return;
  }
  std::lock_guard lock(mutex_);
  entries_ = std::move(parsed);
}

std::optional<nlohmann::json> SettingsStore::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return *it;
}

void SettingsStore::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(value);
}

bool SettingsStore::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  return entries_.erase(key) > 0;
}

std::vector<std::string> SettingsStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (auto it = entries_.begin(); it != entries_.end(); ++it) out.push_back(it.key());
  return out;
}

void SettingsStore::save() const {
  // Saves run one at a time, each writing a snapshot taken after the one
  // before, so the file never goes back to older entries.
  std::lock_guard save_lock(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // Invalid UTF-8 in a text is replaced rather than making every later save fail.
    text = entries_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  text.push_back('\n');
  fs::write_file_atomic(file_, text, 0600);
}

}  // namespace zavro::platform
