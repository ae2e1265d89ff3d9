/*
 * Keeps keychain items in a map under one mutex. Reading, writing and removing first pass check(),
 * which throws any failure switched on for that operation and account before the items are
 * touched.
 */
#include "platform/keychain.hpp"

namespace zavro::platform::keychain {

// Callers must already hold mutex_: this reads failures_ without locking, and locking again here
// would deadlock.
void MemoryKeychain::check(Op op, std::string_view account) const {
  if (account.empty()) throw KeychainError("account name is empty", true);
  if (failures_.count({op, std::string(account)})) throw KeychainError("injected failure");
}

std::optional<std::string> MemoryKeychain::read(std::string_view account) {
  std::lock_guard lock(mutex_);
  check(Op::Read, account);
  auto it = items_.find(account);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemoryKeychain::write(std::string_view account, std::string_view secret) {
  std::lock_guard lock(mutex_);
  // Runs before the map changes, so an injected failure leaves the old secret in place.
  check(Op::Write, account);
  items_.insert_or_assign(std::string(account), std::string(secret));
}

bool MemoryKeychain::remove(std::string_view account) {
  std::lock_guard lock(mutex_);
  check(Op::Remove, account);
  auto it = items_.find(account);
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

void MemoryKeychain::fail(Op op, std::string account) {
  std::lock_guard lock(mutex_);
  failures_.emplace(op, std::move(account));
}

void MemoryKeychain::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

std::map<std::string, std::string> MemoryKeychain::items() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so later writes do not alter it.
  return {items_.begin(), items_.end()};
}

}  // namespace zavro::platform::keychain
