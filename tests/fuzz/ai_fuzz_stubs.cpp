// What the provider readers link besides themselves, as the fuzzer builds
// them: the HTTP client's reply decoding, without the client itself.

#include <stdexcept>

#include <fmt/format.h>

#include "ai/tool_table.hpp"
#include "platform/http.hpp"

namespace zavro::platform::http {

HttpError::HttpError(ErrorKind kind, const std::string& message, std::string cause, std::optional<Delivery> delivery,
                     int status)
    : std::runtime_error(message),
      kind_(kind),
      cause_(std::move(cause)),
      delivery_(delivery.value_or(Delivery::unknown)),
      status_(status) {}

nlohmann::json Response::json() const {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    throw HttpError(ErrorKind::body, fmt::format("error decoding response body: {}", e.what()), e.what(),
                    Delivery::answered, status);
  }
}

}  // namespace zavro::platform::http

namespace zavro::ai::tools {

// The progress labels come from the tool table, which would bring every
// tool's handler with it; the readers only ask for a label.
const ToolRow* find_tool(std::string_view) { return nullptr; }

}  // namespace zavro::ai::tools
