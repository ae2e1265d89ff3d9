#pragma once
// The pairing token: the one secret a companion app shows on every request.
// It lives in the vault; the bridge holds a copy in memory, read once when
// it starts and replaced by every rotation, so that checking a request never
// waits on the keychain and a new token locks the old one out with the next
// request.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zavro::bridge::token {

inline constexpr std::string_view kVaultKey = "mobile_bridge_token";

// A new token (32 random bytes as unpadded URL-safe Base64, 43 characters)
// stored in place of the old one and held for the checks; throws the
// vault's error and then leaves the old one in place.
std::string rotate();

// The stored token when the vault holds a non-empty one; nothing when it
// holds none, an empty one, or cannot be read. What it finds becomes the
// held token; a vault that cannot be read leaves the held one as it was.
std::optional<std::string> stored();
// Reads the vault into the held token as stored() does; false when the
// vault could not be read. May wait on the keychain.
bool load();

// The token the checks compare with; null when none is held. Never reads
// the vault.
std::shared_ptr<const std::string> held();

// `given` equal to the held token, in constant time; false when none is
// held.
bool matches(std::string_view given);

// `given` == `expected`, taking the same time for every `given` of the
// expected length whatever its bytes, so the timing of a refusal tells a
// client on the network nothing about how much of the token it got right.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace zavro::bridge::token
