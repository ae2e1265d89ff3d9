#pragma once
// The window shell's key-value store: one JSON object per store file. While
// the program runs there is one shared set of entries per file, read from the
// file when first opened, so every reader and writer of "settings.json" sees
// the same values; save() writes the whole set back.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavro::platform {

class SettingsStore {
 public:
  // The store of `file`, shared by every open of the same path in this
  // process. A missing, unreadable or corrupt file opens as an empty store;
  // the file is left untouched until save() is called.
  static std::shared_ptr<SettingsStore> open(const std::filesystem::path& file);

  // A store of its own for `file`, read from the file now and not shared with
  // open(): what a fresh start of the program would see. For tests.
  static std::shared_ptr<SettingsStore> open_unshared(const std::filesystem::path& file);

  // Reads `file` now; prefer open(), which shares the store.
  explicit SettingsStore(std::filesystem::path file);

  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  // True when the key was there.
  bool remove(const std::string& key);
  // In byte order.
  std::vector<std::string> keys() const;

  // Writes every entry to the file (mode 0600), replacing it whole. Throws
  // fs::FsError with the reason when the file cannot be written.
  void save() const;

  const std::filesystem::path& file() const { return file_; }

 private:
  void load();

  const std::filesystem::path file_;
  mutable std::mutex mutex_;       // guards entries_
  mutable std::mutex save_mutex_;  // keeps saves in order without blocking readers
  nlohmann::json entries_ = nlohmann::json::object();
};

}  // namespace zavro::platform
