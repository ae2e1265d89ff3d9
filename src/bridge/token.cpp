#include "bridge/token.hpp"

#include <openssl/crypto.h>

#include "platform/crypto.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::bridge::token {

std::string rotate() {
  auto text = platform::crypto::base64url_encode(platform::crypto::random_bytes(32));
  vault::keychain_backend::save_key(kVaultKey, text);
  return text;
}

std::optional<std::string> stored() {
  try {
    auto value = vault::keychain_backend::get_key(kVaultKey);
    if (!value || value->empty()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

bool same_secret(std::string_view given, std::string_view expected) {
  // The length is no secret: every token made here has the same one.
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace zavro::bridge::token
