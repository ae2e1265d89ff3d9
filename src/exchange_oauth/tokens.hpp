#pragma once
// The result of an exchange sign-in, kept in the keychain item
// "{platform}_oauth" as compact JSON: {"access_token":…,"refresh_token":…
// or null,"expires_at":…,"scopes":…}, members in that order. Nothing here
// refreshes a token or looks at its expiry; the venue registry uses the
// access token as stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavro::exchange_oauth {

struct TokenSet {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds
  std::string scopes;            // space separated, as the provider wrote them
};

// "coinbase" gives "coinbase_oauth".
std::string item_name(std::string_view platform);

// The stored form.
std::string tokens_json(const TokenSet& tokens);
// Unknown members are ignored, a missing "refresh_token" is absent and a
// missing "scopes" empty; a missing "access_token" or "expires_at" makes
// the text unreadable. Throws platform::json::ReadError with the reader's
// message.
TokenSet parse_tokens(std::string_view text);

// The venue's stored token set; none when the item is absent. Throws the
// vault's error when the keychain cannot be read, ReadError when the value
// is not a token set. Blocking (keychain): call it off the shared workers.
std::optional<TokenSet> load_tokens(std::string_view platform);
// Replaces the venue's stored token set; throws the vault's error.
void save_tokens(std::string_view platform, const TokenSet& tokens);

}  // namespace zavro::exchange_oauth
