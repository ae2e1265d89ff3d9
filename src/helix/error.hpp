#pragma once
// The error of venue lookup and adapter construction. It is an exception
// whose what() is the message the interface sees.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zavro::helix::error {

class HelixError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { MissingCredentials, UnknownPlatform, AdapterBuild };

  // "missing credentials for {item}"
  static HelixError missing_credentials(std::string item);
  // "unknown platform: {text}"
  static HelixError unknown_platform(std::string text);
  // "adapter build failed: {cause}"
  static HelixError adapter_build(std::string cause);

  Kind kind() const { return kind_; }
  // The variant's value: the item name, the unknown text or the cause.
  const std::string& value() const { return value_; }

 private:
  HelixError(Kind kind, std::string value, const std::string& message);
  Kind kind_;
  std::string value_;
};

}  // namespace zavro::helix::error
