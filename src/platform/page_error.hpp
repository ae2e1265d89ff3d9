#pragma once
// A failure that tells the page more than its message: the command boundary
// answers it as an object, {"message": what(), ...details()}, so the page
// can act on what the failure is without reading its words. Anything that
// only logs or rewraps it still sees the plain message.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace zavro::platform {

class PageError : public std::runtime_error {
 public:
  PageError(const std::string& message, nlohmann::ordered_json details)
      : std::runtime_error(message), details_(std::move(details)) {}
  // The members answered beside "message".
  const nlohmann::ordered_json& details() const noexcept { return details_; }

 private:
  nlohmann::ordered_json details_;
};

// The code of a service or venue this build or deployment was not given
// what it needs to reach (an application key, an address).
inline constexpr const char* kNotConfigured = "not_configured";

// A service that is not configured: {"code": "not_configured"}.
struct NotConfigured : PageError {
  explicit NotConfigured(const std::string& message) : PageError(message, {{"code", kNotConfigured}}) {}
};

}  // namespace zavro::platform
