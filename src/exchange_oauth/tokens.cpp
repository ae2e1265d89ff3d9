/*
 * Converts a token set to and from JSON text and keeps that text in the keychain under a name
 * derived from the venue. Saving and loading both go through item_name(), so they address the same
 * item.
 */
#include "exchange_oauth/tokens.hpp"

#include <nlohmann/json.hpp>

#include "platform/json_reader.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::exchange_oauth {

namespace json = platform::json;

std::string item_name(std::string_view platform) { return std::string(platform) + "_oauth"; }

std::string tokens_json(const TokenSet& tokens) {
  nlohmann::ordered_json out;
  out["access_token"] = tokens.access_token;
  // The explicit ordered_json gives both branches one type, so an absent token is written as JSON
  // null and the member is still present.
  out["refresh_token"] = tokens.refresh_token ? nlohmann::ordered_json(*tokens.refresh_token) : nullptr;
  out["expires_at"] = tokens.expires_at;
  out["scopes"] = tokens.scopes;
  return out.dump();
}

TokenSet parse_tokens(std::string_view text) {
  const auto value = json::parse_strict(text);
  json::expect_object(value, "TokenSet");
  TokenSet tokens;
  json::field(value, "access_token", tokens.access_token);
  json::field_or_default(value, "refresh_token", tokens.refresh_token);
  json::field(value, "expires_at", tokens.expires_at);
  json::field_or_default(value, "scopes", tokens.scopes);
  return tokens;
}

std::optional<TokenSet> load_tokens(std::string_view platform) {
  auto stored = vault::keychain_backend::get_key(item_name(platform));
  // An absent item ends here; text that is present but malformed throws from parse_tokens()
  // instead.
  if (!stored) return std::nullopt;
  return parse_tokens(*stored);
}

void save_tokens(std::string_view platform, const TokenSet& tokens) {
  vault::keychain_backend::save_key(item_name(platform), tokens_json(tokens));
}

}  // namespace zavro::exchange_oauth
