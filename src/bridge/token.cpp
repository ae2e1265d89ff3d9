/*
 * Keeps one mutex-guarded pointer to an immutable token in step with the vault. rotate(), stored()
 * and load() do their vault work first and swap the pointer through hold() afterwards, so a
 * throwing vault leaves the held token alone. matches() takes a snapshot through held() and
 * compares it outside the lock.
 */
#include "bridge/token.hpp"

#include <mutex>

#include <openssl/crypto.h>

#include "platform/crypto.hpp"
#include "vault/keychain_backend.hpp"

namespace zavro::bridge::token {

namespace {

struct Held {
  std::mutex mutex;
  std::shared_ptr<const std::string> token;
};

Held& the_held() {
  static auto* held = new Held;  // read by network threads until the process ends
  return *held;
}

void hold(std::shared_ptr<const std::string> token) {
  auto& h = the_held();
  std::lock_guard lock(h.mutex);
  h.token = std::move(token);
}

}  // namespace

std::string rotate() {
  auto text = platform::crypto::base64url_encode(platform::crypto::random_bytes(32));
  // Saving comes first: if it throws, hold() is not reached and the checks go on with the token
  // held before.
  vault::keychain_backend::save_key(kVaultKey, text);
  hold(std::make_shared<const std::string>(text));
  return text;
}

std::optional<std::string> stored() {
  std::optional<std::string> value;
  try {
    value = vault::keychain_backend::get_key(kVaultKey);
  } catch (...) {
    return std::nullopt;
  }
  if (!value || value->empty()) {
    hold(nullptr);
    return std::nullopt;
  }
  hold(std::make_shared<const std::string>(*value));
  return value;
}

bool load() {
  try {
    auto value = vault::keychain_backend::get_key(kVaultKey);
    // An empty vault value is held as null, so matches() refuses even an empty `given`.
    hold(value && !value->empty() ? std::make_shared<const std::string>(std::move(*value)) : nullptr);
    return true;
  } catch (...) {
    return false;
  }
}

std::shared_ptr<const std::string> held() {
  auto& h = the_held();
  std::lock_guard lock(h.mutex);
  return h.token;
}

bool matches(std::string_view given) {
  // The shared pointer keeps this text alive if a rotation replaces it during the comparison.
  const auto token = held();
  return token && !token->empty() && same_secret(given, *token);
}

bool same_secret(std::string_view given, std::string_view expected) {
  // The length is no secret: every token made here has the same one.
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

}  // namespace zavro::bridge::token
