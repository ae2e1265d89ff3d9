// libFuzzer target for the execute relay's frame reader: a frame can be any
// text the relay sends. Nothing may crash, however deep the text nests; a
// request either is refused with its sentence or carries the whole frame,
// which is then used as the relay uses it (copied, written, a rule payload
// read and checked).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/exec_frame.hpp"
#include "platform/json.hpp"
#include "watcher/types.hpp"

using namespace zavro;
using cloud::exec_ws::Frame;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Frame frame = cloud::exec_ws::read_frame(text);
  if (frame.kind == Frame::Kind::ignored) {
    if (frame.note.empty() || !frame.body.is_null()) std::abort();
    return 0;
  }
  if (frame.refusal) {
    // Only a frame too deep to read whole is refused, and it is never built.
    if (!platform::json::nested_deeper_than(text) || !frame.body.is_null()) std::abort();
    return 0;
  }
  if (!frame.body.is_object() || !frame.body.contains("type")) std::abort();
  const auto written = frame.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const nlohmann::json copy = frame.body;
  if (copy != frame.body || written.empty()) std::abort();
  if (auto payload = frame.body.find("payload"); payload != frame.body.end()) {
    try {
      const auto rule = watcher::types::read_value<watcher::types::Rule>(*payload);
      (void)watcher::types::write_fault(rule);
      (void)watcher::types::write_compact(rule);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
