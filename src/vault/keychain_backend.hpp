#pragma once
// The only store of secrets: keychain items by key name. Values longer than
// 1000 characters are spread over piece items, "{name}\x01chunk\x01{i}",
// with the main item holding "\x01ZAVRO_CHUNKED_V1:{count}". Nothing is
// cached; every call goes to the keychain. Failures throw VaultError, whose
// message names the key but never holds its value.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"
#include "platform/keychain.hpp"

namespace zavro::vault::keychain_backend {

struct VaultError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kChunkChars = 1000;
inline constexpr std::string_view kMarkerPrefix = "\x01" "ZAVRO_CHUNKED_V1:";

// The stored value, reassembled when chunked; nothing when no item exists.
std::optional<std::string> get_key(std::string_view name);
// True when the main item can be read; never throws.
bool has_key(std::string_view name);
// Stores `value`, replacing what was there. A failure leaves the previous
// value readable.
void save_key(std::string_view name, std::string_view value);
// Removes the value and every piece item; a name holding nothing succeeds.
void delete_key(std::string_view name);
// Moves the secrets of the legacy plaintext "vault.json" of the data folder
// into the keychain. Reports its problems on stderr and never throws.
void init(const platform::AppHandle& app);

// Account name of piece `index` of `name`.
std::string chunk_account(std::string_view name, std::uint64_t index);

// The keychain in use: the Secret Service until replaced (tests put an
// in-memory one here).
void use_keychain(std::shared_ptr<platform::keychain::Keychain> keychain);
std::shared_ptr<platform::keychain::Keychain> keychain();

}  // namespace zavro::vault::keychain_backend
