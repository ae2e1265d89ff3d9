/*
 * Builds the lookup and construction errors through named factories, each pairing a kind with its
 * message and the bare value behind it.
 */
#include "helix/error.hpp"

#include <fmt/format.h>

namespace zavro::helix::error {

HelixError::HelixError(Kind kind, std::string value, const std::string& message)
    : std::runtime_error(message), kind_(kind), value_(std::move(value)) {}

HelixError HelixError::missing_credentials(std::string item) {
  // The message is formatted before the text is moved into the error; the other order could format
  // a moved-from string.
  auto message = fmt::format("missing credentials for {}", item);
  return HelixError(Kind::MissingCredentials, std::move(item), message);
}

HelixError HelixError::unknown_platform(std::string text) {
  auto message = fmt::format("unknown platform: {}", text);
  return HelixError(Kind::UnknownPlatform, std::move(text), message);
}

HelixError HelixError::adapter_build(std::string cause) {
  auto message = fmt::format("adapter build failed: {}", cause);
  return HelixError(Kind::AdapterBuild, std::move(cause), message);
}

}  // namespace zavro::helix::error
