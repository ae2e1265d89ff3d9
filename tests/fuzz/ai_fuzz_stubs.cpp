// What the provider readers link besides themselves, as the fuzzer builds
// them: the HTTP client's reply decoding, without the client itself.

#include <stdexcept>

#include <fmt/format.h>

#include "platform/http.hpp"

namespace zavro::platform::http {

HttpError::HttpError(ErrorKind kind, const std::string& message, std::string cause)
    : std::runtime_error(message), kind_(kind), cause_(std::move(cause)) {}

nlohmann::json Response::json() const {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    throw HttpError(ErrorKind::body, fmt::format("error decoding response body: {}", e.what()), e.what());
  }
}

}  // namespace zavro::platform::http
