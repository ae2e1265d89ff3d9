/*
 * Parses JSON strictly and words the messages that strict reading reports. parse_strict feeds the
 * library's parser events through a tree builder that also tracks member names, and turns parser
 * failures into ReadError. The describing functions put a value into words for those messages,
 * with strings going through append_json_string, which relies on utf8_sequence to keep well-formed
 * bytes and replace the others. The functions share no state; the name sets live only as long as
 * one parse.
 */
#include "platform/json_reader.hpp"

#include <set>

#include "platform/json.hpp"

namespace zavro::platform::json {
namespace {

// nlohmann's own tree builder, with a set of the names seen so far for every
// object still open, so a repeated name is caught at the depth it occurs.
class StrictDom : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  // The `true` makes the base class throw on malformed text instead of marking the tree as
  // discarded, which parse_strict relies on.
  explicit StrictDom(nlohmann::json& root) : json_sax_dom_parser(root, true) {}

  bool start_object(std::size_t size) {
    // Pushed for each object, so key() always has a set to look in. In [{"a":1},{"a":2}] the
    // second object starts with an empty set and is accepted.
    open_.emplace_back();
    return json_sax_dom_parser::start_object(size);
  }
  bool key(string_t& name) {
    // Checked before the base class sees the name, because storing it would silently overwrite the
    // earlier member.
    if (!open_.back().insert(name).second) throw ReadError(fmt::format("duplicate field `{}`", name));
    return json_sax_dom_parser::key(name);
  }
  bool end_object() {
    // Uncovers the enclosing object's names again, so a repeat after a nested object is still
    // caught.
    open_.pop_back();
    return json_sax_dom_parser::end_object();
  }

 private:
  std::vector<std::set<std::string, std::less<>>> open_;
};

}  // namespace

nlohmann::json parse_strict(std::string_view text) {
  nlohmann::json root;
  StrictDom dom(root);
  try {
    // sax_parse is a template on the handler type, so it calls StrictDom's methods, which hide the
    // base ones without being virtual. Passing a base pointer would skip the duplicate check.
    nlohmann::json::sax_parse(text, &dom);
  } catch (const nlohmann::json::exception& e) {
    // Only library exceptions are converted; the ReadError from key() is not one and passes
    // through unchanged.
    throw ReadError(e.what());
  }
  return root;
}

std::string type_mismatch(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string value_mismatch(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string argument_rejection(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string describe(const nlohmann::json& v) {
  using value_t = nlohmann::json::value_t;
  switch (v.type()) {
    case value_t::null: return "null";
    case value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case value_t::string: {
      std::string out = "string ";
      // Quoted and escaped, so control characters and quotes in the value cannot garble the
      // message.
      append_json_string(out, v.get_ref<const std::string&>());
      return out;
    }
    case value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case value_t::array: return "sequence";
    case value_t::object: return "map";
    default: return "byte array";
  }
}

std::string float_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  std::string text = decimal_text(value);
  // "42" becomes "42.0", while "0.1" and "1e-08" already read as floating point and stay as they
  // are.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// `i` must be below s.size(), as the first byte is read without a check. The ranges follow the
// UTF-8 definition, so overlong forms and surrogates count as malformed.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so the range begins at 0xC2.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // Reached by stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards.
  return 0;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain printable ASCII, most of any text, is copied a run at a time.
    std::size_t run = i;
    while (run < text.size()) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    if (run != i) {
      out.append(text.data() + i, run - i);
      i = run;
      if (i == text.size()) break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const std::size_t n = utf8_sequence(text, i)) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        out += "\xEF\xBF\xBD";
        // Moves on by a single byte, so a sequence cut short after two of its three bytes gives
        // two replacement characters.
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace zavro::platform::json
