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

struct DecodedLevel {
  PriceKey key;
  double price;  // the key read back: what the page is shown
  double quantity;
};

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
  simdjson::ondemand::document& doc() { return doc_; }

  // Checks that the root object, read or not, is well formed to its end and
  // that nothing but blanks follows it.
  void finish(simdjson::ondemand::object& root) {
    std::string_view raw;
    if (root.raw_json().get(raw) != simdjson::SUCCESS) throw FrameError();
    const char* end = raw.data() + raw.size();
    for (const char* at = end; at < data_ + text_size_; ++at) {
      if (*at != ' ' && *at != '\t' && *at != '\n' && *at != '\r') throw FrameError();
    }
  }

 private:
  simdjson::ondemand::document doc_;
  const char* data_ = nullptr;
  std::size_t text_size_ = 0;
};

// Member `key` as a text; none when missing or not a text.
inline std::optional<std::string> text_field(simdjson::ondemand::object& object, std::string_view key) {
  simdjson::ondemand::value value;
  auto error = object.find_field_unordered(key).get(value);
  if (error == simdjson::NO_SUCH_FIELD) return std::nullopt;
  if (error) throw FrameError();
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return std::string(text);
}

// Member `key` when it is a JSON number; none for anything else.
inline std::optional<double> strict_number(simdjson::ondemand::object& object, std::string_view key) {
  simdjson::ondemand::value value;
  auto error = object.find_field_unordered(key).get(value);
  if (error == simdjson::NO_SUCH_FIELD) return std::nullopt;
  if (error) throw FrameError();
  simdjson::ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) throw FrameError();
  if (type != simdjson::ondemand::json_type::number) return std::nullopt;
  double number = 0;
  if (value.get_double().get(number) != simdjson::SUCCESS) {
    // Beyond a double's range: still a number, read the way a C library would.
    number = std::strtod(std::string(value.raw_json_token()).c_str(), nullptr);
  }
  return number;
}

// Member `key` read leniently: a JSON number, a decimal text (0 when it does
// not parse), and 0 for anything else or a missing member.
inline double lenient_number(simdjson::ondemand::object& object, std::string_view key) {
  simdjson::ondemand::value value;
  auto error = object.find_field_unordered(key).get(value);
  if (error == simdjson::NO_SUCH_FIELD) return 0;
  if (error) throw FrameError();
  simdjson::ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) throw FrameError();
  if (type == simdjson::ondemand::json_type::number) {
    double number = 0;
    if (value.get_double().get(number) == simdjson::SUCCESS) return number;
    return std::strtod(std::string(value.raw_json_token()).c_str(), nullptr);
  }
  if (type == simdjson::ondemand::json_type::string) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) throw FrameError();
    return platform::json::parse_decimal(text).value_or(0.0);
  }
  return 0;
}

}  // namespace zavro::ws
