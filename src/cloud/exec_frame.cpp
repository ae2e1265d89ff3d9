#include "cloud/exec_frame.hpp"

#include <fmt/format.h>

#include "platform/json.hpp"

namespace zavro::cloud::exec_ws {

namespace {

using Json = nlohmann::json;

// The frame's top-level members, with every array and object below them
// left out as the parser walks past it, so nothing deep is ever built.
Json top_level(std::string_view text) {
  auto shallow = [](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    return !opens || depth == 0;
  };
  return Json::parse(text, shallow, /*allow_exceptions=*/false);
}

std::string text_member(const Json& frame, const char* key) {
  auto it = frame.find(key);
  return it != frame.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Frame read_frame(std::string_view text) {
  Frame out;
  const bool too_deep = platform::json::nested_deeper_than(text);
  Json frame = too_deep ? top_level(text) : Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (frame.is_discarded() || !frame.is_object()) {
    out.note = "ignored a message that is not a JSON object";
    return out;
  }
  const auto type = frame.find("type");
  if (type == frame.end() || !type->is_string()) {
    out.note = "ignored a message without a type";
    return out;
  }
  const auto& kind = type->get_ref<const std::string&>();
  if (kind != "execute_request" && kind != "rule_write_request") {
    out.note = fmt::format("ignored a message of unknown type {}", kind);
    return out;
  }
  out.request_id = text_member(frame, "request_id");
  if (out.request_id.size() > kMaxRequestId) {
    // Neither carried out nor remembered: answered, it would echo the id
    // back whole, and kept, it would hold its bytes for thousands of frames.
    out.request_id.clear();
    out.note = fmt::format("ignored a request whose request_id is longer than {} bytes", kMaxRequestId);
    return out;
  }
  out.kind = kind == "execute_request" ? Frame::Kind::execute : Frame::Kind::rule_write;
  if (too_deep) {
    out.refusal = fmt::format("The request is nested more than {} levels deep and was not carried out.",
                              platform::json::kMaxDepth);
    return out;
  }
  out.body = std::move(frame);
  return out;
}

}  // namespace zavro::cloud::exec_ws
