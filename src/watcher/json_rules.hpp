#pragma once
// Strict readers and ordered writers for stored records (rules, and later the
// portfolio records): one field table per record drives reading from JSON
// text (duplicate keys seen, positions in messages), reading from a generic
// JSON value, and writing in declared order, compact or pretty.
//
// A record R takes part by specialising Record<R> with
//   static const RecordDef<R>& def();
// built from the field makers required(), defaulted() and optional().

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_reader.hpp"

namespace zavro::watcher::json_rules {

using Json = nlohmann::json;

// A record that could not be read. what() carries the position when the input
// was text ("missing field `id` at line 3 column 4").
class ReadError : public std::runtime_error {
 public:
  explicit ReadError(const std::string& message);
  ReadError(const std::string& message, std::size_t line, std::size_t column);
  // The message without the position.
  const std::string& message() const { return message_; }
  std::optional<std::size_t> line() const { return line_; }
  std::optional<std::size_t> column() const { return column_; }

 private:
  std::string message_;
  std::optional<std::size_t> line_;
  std::optional<std::size_t> column_;
};

// A record that must not be written, because its file would not read back.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A command argument that did not read; what() is the command's rejection
// text "invalid args `{key}` for command `{command}`: {message}".
struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Shape { keyed, positional };

// Where values are read from: JSON text or a generic value. Every read
// consumes one value or fails through fail().
class Source {
 public:
  virtual ~Source() = default;
  virtual std::string read_string() = 0;
  virtual bool read_bool() = 0;
  // An integer in [0, max]; `type` names it in messages ("u32", "u64").
  virtual std::uint64_t read_unsigned(std::uint64_t max, std::string_view type) = 0;
  virtual std::int64_t read_i64() = 0;
  virtual double read_f64() = 0;
  // Consumes a null and says so; anything else is left for the next read.
  virtual bool take_null() = 0;
  // Whether the next value is an object; nothing is consumed.
  virtual bool at_object() = 0;
  // Opens an object or an array; anything else is a wrong type, expected
  // "struct {name}".
  virtual Shape begin_record(std::string_view name) = 0;
  // The next key of the open object, or nothing once it is closed. The view
  // lives until the next call.
  virtual std::optional<std::string_view> next_key() = 0;
  virtual void skip_value() = 0;
  // Opens an array; anything else is a wrong type, expected "a sequence".
  virtual void begin_list() = 0;
  // The number of elements of the array just opened, when the source knows
  // it without reading them; 0 otherwise.
  virtual std::size_t list_length() { return 0; }
  // Whether the open array has another element; closes it when not.
  virtual bool next_element() = 0;
  // Closes a positional record after its last field; more elements fail.
  virtual void end_positional() = 0;
  [[noreturn]] virtual void fail(const std::string& message) = 0;
};

// Where values are written: text (compact or pretty) or a generic value.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin_object() = 0;
  virtual void key(std::string_view key) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void string(std::string_view value) = 0;
  virtual void unsigned_integer(std::uint64_t value) = 0;
  virtual void signed_integer(std::int64_t value) = 0;
  // A non-finite number is written as null.
  virtual void floating(double value) = 0;
};

// ---- value types -----------------------------------------------------------

template <class R>
struct Record;  // specialised per record

template <class T>
concept IsRecord = requires { Record<T>::def(); };

template <class T>
struct Value;

template <>
struct Value<std::string> {
  static std::string read(Source& s) { return s.read_string(); }
  static void write(Sink& k, const std::string& v) { k.string(v); }
};
template <>
struct Value<bool> {
  static bool read(Source& s) { return s.read_bool(); }
  static void write(Sink& k, bool v) { k.boolean(v); }
};
template <>
struct Value<std::uint32_t> {
  static std::uint32_t read(Source& s) {
    return static_cast<std::uint32_t>(
        s.read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32"));
  }
  static void write(Sink& k, std::uint32_t v) { k.unsigned_integer(v); }
};
template <>
struct Value<std::uint64_t> {
  static std::uint64_t read(Source& s) {
    return s.read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
  }
  static void write(Sink& k, std::uint64_t v) { k.unsigned_integer(v); }
};
template <>
struct Value<std::int64_t> {
  static std::int64_t read(Source& s) { return s.read_i64(); }
  static void write(Sink& k, std::int64_t v) { k.signed_integer(v); }
};
template <>
struct Value<double> {
  static double read(Source& s) { return s.read_f64(); }
  static void write(Sink& k, double v) { k.floating(v); }
};
template <class T>
struct Value<std::vector<T>> {
  static std::vector<T> read(Source& s) {
    s.begin_list();
    std::vector<T> items;
    // Grown once: a rule list holds thousands of large records, and moving
    // them on every doubling costs more than reading them.
    items.reserve(s.list_length());
    while (s.next_element()) {
      if constexpr (requires(T& item) { Value<T>::read_into(s, item); }) {
        // Records are read in place: a rule list holds thousands of large ones.
        Value<T>::read_into(s, items.emplace_back());
      } else {
        items.push_back(Value<T>::read(s));
      }
    }
    return items;
  }
  static void write(Sink& k, const std::vector<T>& items) {
    k.begin_array();
    for (const T& item : items) Value<T>::write(k, item);
    k.end_array();
  }
};

// ---- record definitions ----------------------------------------------------

enum class FieldClass { required, defaulted, optional };
// How an absent optional field is written.
enum class WhenAbsent { leave_out, write_null };

template <class R>
struct Field {
  std::string_view key;
  FieldClass field_class;
  std::function<void(Source&, R&)> read;
  // Writes the member (key and value) or nothing; `record` names the record
  // in a refusal.
  std::function<void(Sink&, const R&, std::string_view record)> write;
};

// At most 64 fields, in key order.
template <class R>
struct RecordDef {
  std::string_view name;  // "Rule", as in "struct Rule"
  std::vector<Field<R>> fields;
};

namespace detail {
[[noreturn]] void refuse_non_finite(std::string_view record, std::string_view key);
bool finite(double value);

template <class T>
void write_present(Sink& k, const T& v, std::string_view record, std::string_view key) {
  // A non-finite number here would be written as null and the whole record
  // would no longer read back, so it is refused instead.
  if constexpr (std::is_same_v<T, double>) {
    if (!finite(v)) refuse_non_finite(record, key);
  }
  Value<T>::write(k, v);
}
}  // namespace detail

template <class R, class T>
Field<R> required(std::string_view key, T R::*member) {
  return {key, FieldClass::required,
          [member](Source& s, R& r) { r.*member = Value<T>::read(s); },
          [member, key](Sink& k, const R& r, std::string_view record) {
            k.key(key);
            detail::write_present(k, r.*member, record, key);
          }};
}

// The default is whatever the member holds in a value-initialised R.
template <class R, class T>
Field<R> defaulted(std::string_view key, T R::*member) {
  Field<R> f = required(key, member);
  f.field_class = FieldClass::defaulted;
  return f;
}

template <class R, class T>
Field<R> optional(std::string_view key, std::optional<T> R::*member,
                  WhenAbsent absent = WhenAbsent::leave_out) {
  return {key, FieldClass::optional,
          [member](Source& s, R& r) {
            if (s.take_null()) {
              (r.*member).reset();
            } else {
              r.*member = Value<T>::read(s);
            }
          },
          [member, key, absent](Sink& k, const R& r, std::string_view) {
            if (r.*member) {
              k.key(key);
              Value<T>::write(k, *(r.*member));
            } else if (absent == WhenAbsent::write_null) {
              k.key(key);
              k.null();
            }
          }};
}

template <IsRecord R>
struct Value<R> {
  static R read(Source& s) {
    R record{};
    read_into(s, record);
    return record;
  }

  // Reads into a value-initialised record.
  static void read_into(Source& s, R& record) {
    const RecordDef<R>& def = Record<R>::def();
    const std::size_t count = def.fields.size();
    if (s.begin_record(def.name) == Shape::keyed) {
      std::uint64_t seen = 0;
      while (const auto key = s.next_key()) {
        std::size_t i = 0;
        while (i < count && def.fields[i].key != *key) ++i;
        if (i == count) {
          s.skip_value();
          continue;
        }
        if (seen & (std::uint64_t{1} << i)) {
          s.fail("duplicate field `" + std::string(*key) + "`");
        }
        seen |= std::uint64_t{1} << i;
        def.fields[i].read(s, record);
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (def.fields[i].field_class == FieldClass::required &&
            !(seen & (std::uint64_t{1} << i))) {
          s.fail("missing field `" + std::string(def.fields[i].key) + "`");
        }
      }
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!s.next_element()) {
        // Fields past the end take their positional default; the first one
        // that has none decides the message, whatever the count present.
        for (std::size_t j = i; j < count; ++j) {
          if (def.fields[j].field_class == FieldClass::required) {
            s.fail(length_message(j, def.name, count));
          }
        }
        return;
      }
      def.fields[i].read(s, record);
    }
    s.end_positional();
    return;
  }

  static void write(Sink& k, const R& record) {
    const RecordDef<R>& def = Record<R>::def();
    k.begin_object();
    for (const Field<R>& f : def.fields) f.write(k, record, def.name);
    k.end_object();
  }

 private:
  static std::string length_message(std::size_t position, std::string_view name,
                                    std::size_t count) {
    return "invalid length " + std::to_string(position) + ", expected struct " +
           std::string(name) + " with " + std::to_string(count) + " elements";
  }
};

// ---- entry points ----------------------------------------------------------

// Runs `read` on a source over the whole text: leading whitespace, one value,
// then only whitespace ("trailing characters" otherwise). Failures carry the
// position.
void read_text_with(std::string_view text, const std::function<void(Source&)>& read);
// Runs `read` on a source over a generic value, which is read in place, not
// copied; failures have no position.
void read_value_with(const Json& value, const std::function<void(Source&)>& read);

enum class Layout { compact, pretty };
std::string write_text_with(Layout layout, const std::function<void(Sink&)>& write);
Json write_value_with(const std::function<void(Sink&)>& write);
// The same value with the members in the order they are written, for
// records whose files keep that order.
nlohmann::ordered_json write_ordered_value_with(const std::function<void(Sink&)>& write);

template <class T>
T read_text(std::string_view text) {
  std::optional<T> out;
  read_text_with(text, [&](Source& s) { out.emplace(Value<T>::read(s)); });
  return std::move(*out);
}

template <class T>
T read_value(const Json& value) {
  std::optional<T> out;
  read_value_with(value, [&](Source& s) { out.emplace(Value<T>::read(s)); });
  return std::move(*out);
}

// The argument `key` of a command's argument object, read as T; any failure
// becomes the command's rejection text.
template <class T>
T read_argument(const Json& args, std::string_view command, std::string_view key) {
  const auto member = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || member == args.end()) {
    throw ArgumentError(
        platform::json::argument_rejection(command, key, platform::json::missing_key(command, key)));
  }
  try {
    return read_value<T>(*member);
  } catch (const ReadError& e) {
    throw ArgumentError(platform::json::argument_rejection(command, key, e.message()));
  }
}

template <class T>
std::string write_compact(const T& value) {
  return write_text_with(Layout::compact, [&](Sink& k) { Value<T>::write(k, value); });
}

template <class T>
std::string write_pretty(const T& value) {
  return write_text_with(Layout::pretty, [&](Sink& k) { Value<T>::write(k, value); });
}

template <class T>
Json write_value(const T& value) {
  return write_value_with([&](Sink& k) { Value<T>::write(k, value); });
}

}  // namespace zavro::watcher::json_rules
