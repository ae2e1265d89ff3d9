#pragma once
// The pairing token: the one secret a companion app shows on every request.
// It lives only in the vault and is read afresh for every check, so a new
// token locks the old one out with the next request.

#include <optional>
#include <string>
#include <string_view>

namespace zavro::bridge::token {

inline constexpr std::string_view kVaultKey = "mobile_bridge_token";

// A new token (32 random bytes as unpadded URL-safe Base64, 43 characters)
// stored in place of the old one; throws the vault's error and then leaves
// the old one in place.
std::string rotate();

// The stored token when the vault holds a non-empty one; nothing when it
// holds none, an empty one, or cannot be read.
std::optional<std::string> stored();

// `given` == `expected`, taking the same time for every `given` of the
// expected length whatever its bytes, so the timing of a refusal tells a
// client on the network nothing about how much of the token it got right.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace zavro::bridge::token
