#pragma once
// Decoding venue frames with simdjson On-Demand, shared by the venue feeds'
// sources (and only them: the header pulls in simdjson). A frame is decoded
// into plain values first and applied after, so a frame that is not JSON
// throughout is skipped whole and never half-applied.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "platform/json.hpp"
#include "ws/book.hpp"

namespace zavro::ws {

// The frame is not JSON, or is malformed somewhere the decoder went.
struct FrameError {};

// A level as decoded; its price is the key read back, what the page shows.
using DecodedLevel = LevelChange;

// One frame on a reused, padded buffer of this thread.
class FrameDocument {
 public:
  FrameDocument(simdjson::ondemand::parser& parser, std::string_view text) : text_size_(text.size()) {
    thread_local std::string buffer;
    buffer.resize(text.size() + simdjson::SIMDJSON_PADDING);
    std::memcpy(buffer.data(), text.data(), text.size());
    data_ = buffer.data();
    simdjson::padded_string_view padded(buffer.data(), text.size(), buffer.size());
    if (parser.iterate(padded).get(doc_) != simdjson::SUCCESS) throw FrameError();
  }
  // The root object; one that is not an object fails the frame.
  simdjson::ondemand::object root() {
    simdjson::ondemand::object object;
    if (doc_.get_object().get(object) != simdjson::SUCCESS) throw FrameError();
    return object;
  }
  // After the root has been read to its end: anything but blanks after it
  // fails the frame.
  void finish() {
    const char* at = nullptr;
    if (doc_.current_location().get(at) == simdjson::SUCCESS) throw FrameError();
  }

 private:
  simdjson::ondemand::document doc_;
  const char* data_ = nullptr;
  std::size_t text_size_ = 0;
};

// On-Demand must not be used again after a structural error, so every call
// either succeeds, meets an expected miss (a wrong type, a missing member),
// or ends the frame.
inline bool ok_or_miss(simdjson::error_code error) {
  if (error == simdjson::SUCCESS) return true;
  if (error == simdjson::INCORRECT_TYPE || error == simdjson::NO_SUCH_FIELD) return false;
  throw FrameError();
}

// Objects are read in one pass in the order their members come, never by
// searching: a search that wraps round trusts the part it has read to be
// well formed, which a hostile frame need not be.
// A member's name as written; only a name holding an escape is unescaped.
inline std::string_view raw_key(simdjson::ondemand::field& field) {
  const char* start = field.key().raw();
  const char* end = start;
  bool escaped = false;
  while (*end != '"') {
    if (*end == '\\') {
      escaped = true;
      ++end;  // the escaped character, possibly a quote
    }
    ++end;
  }
  if (!escaped) return std::string_view(start, static_cast<std::size_t>(end - start));
  std::string_view key;
  if (field.unescaped_key().get(key) != simdjson::SUCCESS) throw FrameError();
  return key;
}

template <typename F>
void for_each_member(simdjson::ondemand::object& object, F&& f) {
  for (auto field : object) {
    if (field.error()) throw FrameError();
    // Used in place: copying On-Demand's values costs more than reading them.
    auto& member = field.value_unsafe();
    f(raw_key(member), member.value());
  }
}

template <typename F>
void for_each_element(simdjson::ondemand::array& array, F&& f) {
  for (auto element : array) {
    if (element.error()) throw FrameError();
    f(element.value_unsafe());
  }
}

inline std::optional<simdjson::ondemand::object> as_object(simdjson::ondemand::value& value) {
  simdjson::ondemand::object object;
  if (!ok_or_miss(value.get_object().get(object))) return std::nullopt;
  return object;
}

inline std::optional<simdjson::ondemand::array> as_array(simdjson::ondemand::value& value) {
  simdjson::ondemand::array array;
  if (!ok_or_miss(value.get_array().get(array))) return std::nullopt;
  return array;
}

inline std::optional<std::string> as_text(simdjson::ondemand::value& value) {
  std::string_view text;
  if (!ok_or_miss(value.get_string().get(text))) return std::nullopt;
  return std::string(text);
}

inline std::optional<bool> as_bool(simdjson::ondemand::value& value) {
  bool flag = false;
  if (!ok_or_miss(value.get_bool().get(flag))) return std::nullopt;
  return flag;
}

// A JSON number as a double (beyond a double's range it reads as the C
// library reads it: an infinity); none for anything else.
inline std::optional<double> as_number(simdjson::ondemand::value& value) {
  double number = 0;
  const auto error = value.get_double().get(number);
  if (error == simdjson::SUCCESS) return number;
  if (error == simdjson::INCORRECT_TYPE) return std::nullopt;
  if (error == simdjson::NUMBER_ERROR) {
    std::string raw(value.raw_json_token());
    if (raw.empty() || !(raw[0] == '-' || (raw[0] >= '0' && raw[0] <= '9'))) throw FrameError();
    return std::strtod(raw.c_str(), nullptr);
  }
  throw FrameError();
}

// Read leniently: a JSON number, a decimal text (0 when it does not
// parse), and 0 for anything else.
inline double lenient_number(simdjson::ondemand::value& value) {
  if (auto number = as_number(value)) return *number;
  if (auto text = as_text(value)) return platform::json::parse_decimal(*text).value_or(0.0);
  return 0;
}

}  // namespace zavro::ws
