#pragma once
// Reading one text frame of the execute relay, apart from carrying it out:
// no I/O here, so the fuzz run links it alone.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zavro::cloud::exec_ws {

struct Frame {
  enum class Kind { ignored, execute, rule_write };
  Kind kind = Kind::ignored;
  // Ignored frames: the log line's text after "execute relay: ".
  std::string note;
  std::string request_id;
  // The whole frame as JSON; null when the frame is refused.
  nlohmann::json body;
  // A request answered "failed" with this sentence without being carried
  // out (a frame nested too deeply to be read whole).
  std::optional<std::string> refusal;
};

// Longest request_id the relay's frames may carry; the relay's own ids are
// far shorter.
inline constexpr std::size_t kMaxRequestId = 256;

// Frames that are not a JSON object, have no text "type" or one of another
// kind are ignored, and so are requests whose request_id is longer than
// kMaxRequestId. A frame nested deeper than platform::json::kMaxDepth is
// never built whole: only its top-level texts are read, so the relay still
// hears which request was refused.
Frame read_frame(std::string_view text);

}  // namespace zavro::cloud::exec_ws
