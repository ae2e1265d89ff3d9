#pragma once
// A keychain whose reads the test can hold, as a locked keyring holds a read
// until its unlock prompt is answered. Items live in another keychain (the
// in-memory one of a TestApp). Held reads are let go by release() or when the
// keychain is destroyed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.hpp"

namespace zavro::fakes {

class HoldingKeychain : public platform::keychain::Keychain {
 public:
  explicit HoldingKeychain(std::shared_ptr<platform::keychain::Keychain> items) : items_(std::move(items)) {}
  ~HoldingKeychain() override { release(); }

  std::optional<std::string> read(std::string_view account) override {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      --waiting_;
    }
    return items_->read(account);
  }
  void write(std::string_view account, std::string_view secret) override { items_->write(account, secret); }
  bool remove(std::string_view account) override { return items_->remove(account); }

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until at least `count` reads are held; false when `limit` passes first.
  bool wait_for_held_reads(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return waiting_ >= count; });
  }

 private:
  std::shared_ptr<platform::keychain::Keychain> items_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace zavro::fakes
