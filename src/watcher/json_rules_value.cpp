// The generic-value half: records read from and written to nlohmann::json
// trees, whose objects cannot hold a key twice and carry no positions.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/json_reader.hpp"
#include "watcher/json_rules.hpp"

namespace zavro::watcher::json_rules {
namespace {

// Reads the caller's value in place: copying a tree of thousands of rules
// first would cost more than reading it.
class ValueSource final : public Source {
 public:
  // Holds a pointer into the caller's tree, which must stay alive and unchanged while it is read.
  explicit ValueSource(const Json& value) : current_(&value) {}

  std::string read_string() override {
    if (!current_->is_string()) invalid_type("a string");
    return current_->get_ref<const std::string&>();
  }

  bool read_bool() override {
    if (!current_->is_boolean()) invalid_type("a boolean");
    return current_->get<bool>();
  }

  std::uint64_t read_unsigned(std::uint64_t max, std::string_view type) override {
    // nlohmann::json stores unsigned and signed integers as separate kinds, and is_number_integer
    // is true for both. Testing the unsigned kind first keeps values above the i64 maximum from
    // going through a signed conversion.
    if (current_->is_number_unsigned()) {
      const auto v = current_->get<std::uint64_t>();
      if (v > max) invalid_value(type);
      return v;
    }
    if (current_->is_number_integer()) {
      const auto v = current_->get<std::int64_t>();
      if (v < 0 || static_cast<std::uint64_t>(v) > max) invalid_value(type);
      return static_cast<std::uint64_t>(v);
    }
    invalid_type(type);
  }

  std::int64_t read_i64() override {
    if (current_->is_number_unsigned()) {
      const auto v = current_->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        invalid_value("i64");
      }
      return static_cast<std::int64_t>(v);
    }
    if (current_->is_number_integer()) return current_->get<std::int64_t>();
    invalid_type("i64");
  }

  double read_f64() override {
    if (!current_->is_number()) invalid_type("f64");
    return current_->get<double>();
  }

  // Nothing is consumed: current_ moves only when next_key or next_element picks another child.
  bool take_null() override { return current_->is_null(); }

  bool at_object() override { return current_->is_object(); }

  Shape begin_record(std::string_view name) override {
    if (current_->is_object()) {
      frames_.push_back(Frame{current_, current_->begin(), 0, false});
      return Shape::keyed;
    }
    if (!current_->is_array()) invalid_type(fmt::format("struct {}", name));
    frames_.push_back(Frame{current_, {}, 0, false});
    return Shape::positional;
  }

  // `started` makes the first call return the first member without advancing. The frame is popped
  // at the end, but current_ stays on the last child until the outer frame's next step sets it.
  std::optional<std::string_view> next_key() override {
    Frame& f = frames_.back();
    if (f.started) ++f.member;
    f.started = true;
    if (f.member == f.container->end()) {
      frames_.pop_back();
      return std::nullopt;
    }
    current_ = &f.member.value();
    // The key lives in the tree, so this view outlasts later calls, unlike the one from
    // TextSource.
    return std::string_view(f.member.key());
  }

  // The next step of the frame passes over the whole subtree, so there is nothing to do.
  void skip_value() override {}

  void begin_list() override {
    if (!current_->is_array()) invalid_type("a sequence");
    frames_.push_back(Frame{current_, {}, 0, false});
  }

  // Counts the whole list, not what is left of it, and works only between begin_list and the
  // next_element that answers false.
  std::size_t list_length() override { return frames_.back().container->size(); }

  bool next_element() override {
    Frame& f = frames_.back();
    if (f.started) ++f.index;
    f.started = true;
    if (f.index >= f.container->size()) {
      frames_.pop_back();
      return false;
    }
    current_ = &(*f.container)[f.index];
    return true;
  }

  // index is that of the element last handed out. After two fields of a three-element array it is
  // 1, and 2 < 3 reports the extra element. The frame must still be open here.
  void end_positional() override {
    const Frame& f = frames_.back();
    if (f.index + 1 < f.container->size()) {
      fail(fmt::format("invalid length {}, expected fewer elements in array",
                       f.container->size()));
    }
    frames_.pop_back();
  }

  [[noreturn]] void fail(const std::string& message) override { throw ReadError(message); }

 private:
  // One container being walked. Objects use `member` and arrays use `index`; the other stays at
  // its initial value.
  struct Frame {
    const Json* container;
    Json::const_iterator member;  // objects
    std::size_t index;      // arrays
    bool started;
  };

  [[noreturn]] void invalid_type(std::string_view expected) {
    fail(platform::json::type_mismatch(platform::json::describe(*current_), expected));
  }
  // For a number of the right kind but out of range, such as -1 for an unsigned field; a wrong
  // kind goes to invalid_type.
  [[noreturn]] void invalid_value(std::string_view expected) {
    fail(platform::json::value_mismatch(platform::json::describe(*current_), expected));
  }

  const Json* current_;
  std::vector<Frame> frames_;
};

// Builds a value of either JSON kind; the ordered kind keeps the members in
// the order the record writes them.
template <class J>
class ValueSink final : public Sink {
 public:
  // place() runs before the push, so the new object lands in its parent and only then becomes the
  // innermost container itself.
  void begin_object() override { open_.push_back(&place(J::object())); }
  void end_object() override { open_.pop_back(); }
  void begin_array() override { open_.push_back(&place(J::array())); }
  void end_array() override { open_.pop_back(); }
  // One pending key is enough at any depth: a nested container is stored under its key when it
  // opens, before its own keys overwrite this one.
  void key(std::string_view key) override { key_.assign(key); }
  void null() override { place(nullptr); }
  void boolean(bool value) override { place(value); }
  void string(std::string_view value) override { place(std::string(value)); }
  void unsigned_integer(std::uint64_t value) override { place(value); }
  void signed_integer(std::int64_t value) override { place(value); }
  // Non-finite numbers become null, as in TextSink, so both halves give the same record.
  void floating(double value) override {
    if (std::isfinite(value)) {
      place(value);
    } else {
      place(nullptr);
    }
  }

  J take() { return std::move(root_); }

 private:
  // Only the innermost open container grows, so the pointers to the outer
  // ones stay valid.
  J& place(J value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return root_;
    }
    J& parent = *open_.back();
    // A key written twice keeps the last value. Returning the stored element, not the argument,
    // lets begin_object and begin_array keep a pointer to it.
    if (parent.is_object()) return parent[key_] = std::move(value);
    parent.push_back(std::move(value));
    return parent.back();
  }

  J root_;
  std::vector<J*> open_;
  std::string key_;
};

}  // namespace

// There is no counterpart to finish(): a tree has a single root, so nothing can follow the value.
void read_value_with(const Json& value, const std::function<void(Source&)>& read) {
  ValueSource source(value);
  read(source);
}

Json write_value_with(const std::function<void(Sink&)>& write) {
  ValueSink<Json> sink;
  write(sink);
  return sink.take();
}

// Runs the same kind of callback as write_value_with; only the tree type differs, and with it the
// order of the members.
nlohmann::ordered_json write_ordered_value_with(const std::function<void(Sink&)>& write) {
  ValueSink<nlohmann::ordered_json> sink;
  write(sink);
  return sink.take();
}

}  // namespace zavro::watcher::json_rules
