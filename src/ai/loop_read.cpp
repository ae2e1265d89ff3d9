// The readers the three clients share: a reply body bounded in size and
// depth, the providers' error member and status check, and the redaction of
// secrets from every text a turn leaves behind. No I/O here, so the fuzz
// target links them alone.
#include <fmt/format.h>

#include "ai/loop.hpp"
#include "platform/log.hpp"

namespace zavro::ai::loop {

namespace {

// Deepest nesting of arrays and objects in JSON text, stopping early once
// past `limit`; strings are skipped with their escapes.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

json read_body(std::string_view name, const platform::http::Response& reply) {
  if (reply.body.size() > kMaxReplyBytes)
    throw Error(fmt::format("{} reply is too large ({} bytes; the limit is {} MiB)", name, reply.body.size(),
                            kMaxReplyBytes >> 20));
  if (too_deep(reply.body))
    throw Error(fmt::format("{} reply is nested too deeply (more than {} levels)", name, kMaxReplyDepth));
  try {
    return reply.json();
  } catch (const nlohmann::json::exception& e) {
    // The client words malformed text; a number too large for a double
    // ("1e400") is the JSON reader's own complaint, worded the same way.
    throw Error(fmt::format("error decoding response body: {}", e.what()));
  }
}

bool too_deep(std::string_view json_text) { return nesting_depth(json_text, kMaxReplyDepth) > kMaxReplyDepth; }

std::optional<std::string> error_message(const json& body) {
  if (!body.is_object()) return std::nullopt;
  auto error = body.find("error");
  if (error == body.end() || !error->is_object()) return std::nullopt;
  auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

void check_status(std::string_view name, std::string_view fallback, const platform::http::Response& reply,
                  const json& body) {
  if (reply.ok()) return;
  throw Error(fmt::format("{} {}: {}", name, reply.status, error_message(body).value_or(std::string(fallback))));
}

std::string redacted(std::string text, const std::vector<std::pair<std::string, std::string>>& redact) {
  return platform::log::redacted(std::move(text), redact);
}

}  // namespace zavro::ai::loop
