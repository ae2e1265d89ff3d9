#include "vault/keychain_backend.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace zavro::vault::keychain_backend {

namespace {

using platform::keychain::Keychain;
using platform::keychain::KeychainError;

std::mutex g_keychain_mutex;
std::shared_ptr<Keychain> g_keychain;

// One lock per key name: a read of a chunked value never meets a marker
// whose pieces are being replaced or deleted.
std::shared_ptr<std::mutex> name_lock(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard guard(mutex);
  auto it = locks.find(name);
  if (it == locks.end()) it = locks.emplace(std::string(name), std::make_shared<std::mutex>()).first;
  return it->second;
}

[[noreturn]] void entry_error(const KeychainError& e) {
  throw VaultError(fmt::format("keychain entry error: {}", e.what()));
}

// Unicode scalar values of UTF-8 text: every byte that is not a continuation byte.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// Cuts `text` into pieces of kChunkChars characters, the last holding the rest.
std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0, chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == kChunkChars) {
      pieces.push_back(text.substr(start, i - start));
      start = i;
      chars = 0;
    }
    ++chars;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

// The piece count of a marker value; nothing for a plain value. A marker whose
// count is not an unsigned decimal within 64 bits throws.
std::optional<std::uint64_t> marker_count(std::string_view name, std::string_view value) {
  if (value.size() < kMarkerPrefix.size() || value.substr(0, kMarkerPrefix.size()) != kMarkerPrefix)
    return std::nullopt;
  std::string_view rest = value.substr(kMarkerPrefix.size());
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  auto corrupt = [&] { return VaultError(fmt::format("corrupt chunk marker for {}", name)); };
  if (rest.empty()) throw corrupt();
  std::uint64_t count = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') throw corrupt();
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (count > (UINT64_MAX - digit) / 10) throw corrupt();
    count = count * 10 + digit;
  }
  return count;
}

std::string marker(std::size_t count) { return fmt::format("{}{}", kMarkerPrefix, count); }

// The piece count the main item announces now, when it can be told.
std::optional<std::uint64_t> stored_count(Keychain& kc, std::string_view name) {
  try {
    auto main = kc.read(name);
    return main ? marker_count(name, *main) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Removes piece items from `first` on: the indexes below `counted` (the
// pieces a marker announced; a short gap left by an interrupted write is
// skipped), then onward until the first index that holds nothing or cannot
// be removed. Returns the first failure's text.
std::optional<std::string> remove_pieces(Keychain& kc, std::string_view name, std::uint64_t first,
                                         std::uint64_t counted) {
  constexpr int kLongestGap = 16;  // a marker's count can be corrupt and huge
  std::optional<std::string> failure;
  int missing_run = 0;
  for (std::uint64_t i = first;; ++i) {
    bool gone = false;
    try {
      gone = !kc.remove(chunk_account(name, i));
    } catch (const KeychainError& e) {
      if (!failure) failure = fmt::format("keychain delete failed for {} chunk {}: {}", name, i, e.what());
      if (i >= counted) break;
    }
    missing_run = gone ? missing_run + 1 : 0;
    if (gone && (i >= counted || missing_run >= kLongestGap)) break;
  }
  return failure;
}

void write_chunked(Keychain& kc, std::string_view name, std::string_view value,
                   std::optional<std::uint64_t> old_count) {
  auto pieces = split_pieces(value);
  const std::uint64_t old_n = old_count.value_or(0);
  // Pieces of the previous value that a new piece overwrites, kept so that a
  // failure part-way can put them back: the old marker then still reads.
  std::vector<std::optional<std::string>> previous;
  auto roll_back = [&](std::size_t written) {
    for (std::size_t i = 0; i < written; ++i) {
      try {
        if (i < previous.size() && previous[i]) kc.write(chunk_account(name, i), *previous[i]);
        else kc.remove(chunk_account(name, i));
      } catch (const std::exception&) {
        // Best effort: the write that failed already says what is wrong.
      }
    }
  };
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string account = chunk_account(name, i);
    try {
      if (i < old_n) previous.push_back(kc.read(account));
      kc.write(account, pieces[i]);
    } catch (const KeychainError& e) {
      roll_back(i);
      if (e.refused()) entry_error(e);
      throw VaultError(fmt::format("keychain write failed for {} chunk {}: {}", name, i, e.what()));
    }
  }
  try {
    kc.write(name, marker(pieces.size()));
  } catch (const KeychainError& e) {
    roll_back(pieces.size());
    if (e.refused()) entry_error(e);
    throw VaultError(fmt::format("keychain write failed for {}: {}", name, e.what()));
  }
  remove_pieces(kc, name, pieces.size(), old_n);
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

}  // namespace

std::string chunk_account(std::string_view name, std::uint64_t index) {
  return fmt::format("{}\x01" "chunk\x01{}", name, index);
}

void use_keychain(std::shared_ptr<Keychain> keychain) {
  std::lock_guard guard(g_keychain_mutex);
  g_keychain = std::move(keychain);
}

std::shared_ptr<Keychain> keychain() {
  std::lock_guard guard(g_keychain_mutex);
  if (!g_keychain) g_keychain = platform::keychain::secret_service();
  return g_keychain;
}

std::optional<std::string> get_key(std::string_view name) {
  auto kc = keychain();
  auto lock = name_lock(name);
  std::lock_guard guard(*lock);
  std::optional<std::string> main;
  try {
    main = kc->read(name);
  } catch (const KeychainError& e) {
    if (e.refused()) entry_error(e);
    throw VaultError(fmt::format("keychain read failed for {}: {}", name, e.what()));
  }
  if (!main) return std::nullopt;
  auto count = marker_count(name, *main);
  if (!count) return main;
  std::string value;
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::optional<std::string> piece;
    try {
      piece = kc->read(chunk_account(name, i));
    } catch (const KeychainError& e) {
      if (e.refused()) entry_error(e);
      throw VaultError(fmt::format("keychain read failed for {} chunk {}: {}", name, i, e.what()));
    }
    if (!piece) throw VaultError(fmt::format("missing chunk {}/{} for {}", i, *count, name));
    value += *piece;
  }
  return value;
}

bool has_key(std::string_view name) {
  try {
    return keychain()->read(name).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

void save_key(std::string_view name, std::string_view value) {
  auto kc = keychain();
  auto lock = name_lock(name);
  std::lock_guard guard(*lock);
  const auto old_count = stored_count(*kc, name);
  if (char_count(value) > kChunkChars) {
    write_chunked(*kc, name, value, old_count);
    return;
  }
  try {
    kc->write(name, value);
  } catch (const KeychainError& e) {
    if (e.refused()) entry_error(e);
    throw VaultError(fmt::format("keychain write failed for {}: {}", name, e.what()));
  }
  remove_pieces(*kc, name, 0, old_count.value_or(0));
}

void delete_key(std::string_view name) {
  auto kc = keychain();
  auto lock = name_lock(name);
  std::lock_guard guard(*lock);
  std::optional<std::uint64_t> count;
  try {
    auto main = kc->read(name);
    if (main) count = marker_count(name, *main);
  } catch (const KeychainError& e) {
    if (e.refused()) entry_error(e);
    // Unreadable: its pieces are still probed and removed below.
  } catch (const VaultError&) {
    // A corrupt marker counts nothing; its pieces are probed below.
  }
  // Pieces go first: an interrupted delete then leaves no orphaned secret.
  auto piece_failure = remove_pieces(*kc, name, 0, count.value_or(0));
  try {
    kc->remove(name);
  } catch (const KeychainError& e) {
    if (e.refused()) entry_error(e);
    throw VaultError(fmt::format("keychain delete failed for {}: {}", name, e.what()));
  }
  if (piece_failure) throw VaultError(*piece_failure);
}

void init(const platform::AppHandle& app) {
  const auto& dir = app.data_dir();
  if (dir.empty()) return;
  const auto path = dir / "vault.json";
  std::optional<std::string> text;
  try {
    text = platform::fs::read_file_if_exists(path);
  } catch (const std::exception& e) {
    platform::log::raw_line(fmt::format("vault: cannot read legacy file for migration: {}", e.what()));
    return;
  }
  if (!text) return;

  auto legacy = nlohmann::json::parse(*text, nullptr, false);
  bool readable = legacy.is_object();
  if (readable) {
    for (const auto& [name, value] : legacy.items()) readable = readable && value.is_string();
  }
  if (!readable) {
    platform::log::raw_line("vault: legacy vault.json is not a JSON object of texts; leaving it in place");
    return;
  }

  auto unmigrated = nlohmann::json::object();
  for (const auto& [name, value] : legacy.items()) {
    const auto& secret = value.get_ref<const std::string&>();
    if (is_blank(secret)) continue;
    try {
      save_key(name, secret);
    } catch (const std::exception& e) {
      platform::log::raw_line(fmt::format("vault: failed migrating key '{}' to keychain: {}", name, e.what()));
      unmigrated[name] = secret;
    }
  }

  if (unmigrated.empty()) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) {
      platform::log::raw_line(fmt::format("vault: migrated keys but could not delete legacy file: {}", ec.message()));
    } else {
      platform::log::raw_line(fmt::format("vault: migrated {} key(s) to OS keychain; removed plaintext vault.json", legacy.size()));
    }
    return;
  }
  // Secrets already in the keychain must not stay on disk in clear: keep only
  // the ones still to move.
  try {
    platform::fs::write_file_atomic(path, unmigrated.dump(), 0600);
  } catch (const std::exception& e) {
    platform::log::raw_line(fmt::format("vault: could not rewrite legacy file: {}", e.what()));
  }
  platform::log::raw_line("vault: legacy migration incomplete; leaving vault.json in place for retry");
}

}  // namespace zavro::vault::keychain_backend
