#pragma once
// Generic-password items of the system keychain, addressed by account name
// under one service ("com.zavro.helix"). Two backends: the Secret Service
// through libsecret, and an in-memory one for tests.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zavro::platform::keychain {

inline constexpr std::string_view kService = "com.zavro.helix";

// Every failure other than "no such item". `refused` marks a request the
// keychain would not even address (an empty account name, for example);
// what() is the keychain's own description.
class KeychainError : public std::runtime_error {
 public:
  KeychainError(std::string description, bool refused = false)
      : std::runtime_error(std::move(description)), refused_(refused) {}
  bool refused() const { return refused_; }

 private:
  bool refused_;
};

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's secret, or nothing when no item exists. Throws KeychainError.
  virtual std::optional<std::string> read(std::string_view account) = 0;
  // Creates or replaces the item. Throws KeychainError.
  virtual void write(std::string_view account, std::string_view secret) = 0;
  // Removes the item; false when there was none. Throws KeychainError.
  virtual bool remove(std::string_view account) = 0;
};

// The Secret Service (libsecret), items with attributes "service" and
// "account" in the default collection.
std::shared_ptr<Keychain> secret_service(std::string service = std::string(kService));

// Items in memory, with failures that tests can switch on per account.
class MemoryKeychain : public Keychain {
 public:
  std::optional<std::string> read(std::string_view account) override;
  void write(std::string_view account, std::string_view secret) override;
  bool remove(std::string_view account) override;

  enum class Op { Read, Write, Remove };
  // Makes every later `op` on `account` throw KeychainError("injected failure").
  void fail(Op op, std::string account);
  void clear_failures();
  // Everything stored, for assertions.
  std::map<std::string, std::string> items() const;

 private:
  void check(Op op, std::string_view account) const;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::set<std::pair<Op, std::string>> failures_;
};

}  // namespace zavro::platform::keychain
