// The text half: a pull tokenizer that the record readers drive, so that a
// repeated key is seen, the first failure is the one reported and every
// message carries its line and column; and the compact and pretty writers.

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/json.hpp"
#include "platform/json_reader.hpp"
#include "platform/text.hpp"
#include "watcher/json_rules.hpp"

namespace zavro::watcher::json_rules {

namespace pj = platform::json;

namespace {

// Writes one code point as one to four bytes: the first carries the length marker and the top
// bits, each later one six bits under 0x80. U+00E9 takes the second branch, where 0xC0 | 3 and
// 0x80 | 0x29 give C3 A9. Surrogates are not checked here; parse_escape combines or rejects them
// before the call.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The 128th nested container still opens and the 129th fails. This also bounds the recursion of
// skip_value, which goes one call deeper per container.
constexpr std::size_t kMaxDepth = 128;

// Integers keep sign and magnitude apart so that the full u64 and i64 ranges stay exact; a double
// would start rounding above 2^53.
struct Number {
  bool integer = false;
  bool negative = false;
  std::uint64_t magnitude = 0;  // when integer
  double value = 0;             // when not

  // The sign goes on after the conversion, so an integer "-0" comes out as -0.0.
  double as_double() const {
    if (!integer) return value;
    const double d = static_cast<double>(magnitude);
    return negative ? -d : d;
  }
  // Zero is shown without its sign: "-0" reads as integer `0` in a message.
  std::string describe() const {
    if (!integer) return fmt::format("floating point `{}`", pj::float_text(value));
    return fmt::format("integer `{}{}`", negative && magnitude ? "-" : "", magnitude);
  }
};

// A cursor over the text. The read methods skip leading whitespace and consume one value; commas,
// colons and closing brackets are left to next_key, next_element and end_positional, so a record
// reader has to alternate between the two groups.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  std::string read_string() override {
    if (peek_value() != '"') invalid_type("a string");
    ++pos_;
    std::string out;
    parse_string_body(out);
    return out;
  }

  bool read_bool() override {
    const int c = peek_value();
    if (c != 't' && c != 'f') invalid_type("a boolean");
    literal(c == 't' ? "true" : "false");
    return c == 't';
  }

  // Accepts "-0" as 0. A fraction or exponent makes the number a float, so "1e2" is a type
  // mismatch although its value is whole, while 300 against a max of 255 is a value mismatch.
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view type) override {
    const int c = peek_value();
    if (c != '-' && !is_digit(c)) invalid_type(type);
    const Number n = parse_number();
    if (!n.integer) fail(pj::type_mismatch(n.describe(), type));
    if ((n.negative && n.magnitude != 0) || n.magnitude > max) {
      fail(pj::value_mismatch(n.describe(), type));
    }
    return n.negative ? 0 : n.magnitude;
  }

  std::int64_t read_i64() override {
    const int c = peek_value();
    if (c != '-' && !is_digit(c)) invalid_type("i64");
    const Number n = parse_number();
    if (!n.integer) fail(pj::type_mismatch(n.describe(), "i64"));
    // parse_number lets a negative integer reach at most 2^63, so subtracting in unsigned
    // arithmetic covers the lowest i64 too: 0 - 2^63 wraps to 2^63, which converts to -2^63.
    // Negating a signed value would overflow there.
    if (n.negative) return static_cast<std::int64_t>(std::uint64_t{0} - n.magnitude);
    if (n.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(pj::value_mismatch(n.describe(), "i64"));
    }
    return static_cast<std::int64_t>(n.magnitude);
  }

  double read_f64() override {
    const int c = peek_value();
    if (c != '-' && !is_digit(c)) invalid_type("f64");
    return parse_number().as_double();
  }

  // Consumes the word only when it is there. It uses peek and not peek_value, so at the end of the
  // text it answers false and leaves the failure to the read that follows.
  bool take_null() override {
    if (peek() != 'n') return false;
    literal("null");
    return true;
  }

  bool at_object() override { return peek() == '{'; }

  // A record may be an object or an array of its fields in order. The returned shape tells the
  // caller whether to go on with next_key or with next_element and end_positional.
  Shape begin_record(std::string_view name) override {
    const int c = peek_value();
    if (c != '{' && c != '[') invalid_type(fmt::format("struct {}", name));
    open();
    return c == '{' ? Shape::keyed : Shape::positional;
  }

  // Steps past the comma, the key and the colon, leaving pos_ before the value, which the caller
  // must read or skip before calling again. At the closing brace it pops the container and answers
  // nullopt, so no separate end call is needed.
  std::optional<std::string_view> next_key() override {
    int c = peek();
    if (c < 0) fail("EOF while parsing an object");
    if (first_.back()) {
      first_.back() = false;
      if (c == '}') {
        close();
        return std::nullopt;
      }
    } else if (c == ',') {
      ++pos_;
      c = peek();
      if (c < 0) fail("EOF while parsing an object");
      if (c == '}') fail("trailing comma");
    } else if (c == '}') {
      close();
      return std::nullopt;
    } else {
      fail("expected `,` or `}`");
    }
    if (c != '"') fail("key must be a string");
    ++pos_;
    key_.clear();
    parse_string_body(key_);
    c = peek();
    if (c < 0) fail("EOF while parsing an object");
    if (c != ':') fail("expected `:`");
    ++pos_;
    // The view points into key_, which the next call overwrites, including calls made for a nested
    // object or by skip_value. Copy the key if it is needed after its value has been read.
    return std::string_view(key_);
  }

  // Ignored values are still checked for syntax, so broken JSON under an unknown key fails as
  // well. Numbers are only scanned, not converted: 1e400 passes here but fails in read_f64.
  void skip_value() override {
    switch (peek_value()) {
      case '"': {
        ++pos_;
        scratch_.clear();
        parse_string_body(scratch_);
        return;
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      case '[':
        open();
        while (next_element()) skip_value();
        return;
      case '{':
        open();
        while (next_key()) skip_value();
        return;
      default:
        if (peek() != '-' && !is_digit(peek())) fail("expected value");
        scan_number();
    }
  }

  void begin_list() override {
    if (peek_value() != '[') invalid_type("a sequence");
    open();
  }

  // The flag is read before it is cleared because only the first element comes without a comma.
  // For "[1,2]" the calls answer true, true, false, and the last one pops the container. After a
  // comma at the end of the text it answers true, and the element's own read reports the missing
  // value.
  bool next_element() override {
    int c = peek();
    if (c < 0) fail("EOF while parsing a list");
    const bool first = first_.back();
    first_.back() = false;
    if (c == ']') {
      close();
      return false;
    }
    if (first) return true;
    if (c != ',') fail("expected `,` or `]`");
    ++pos_;
    if (peek() == ']') fail("trailing comma");
    return true;
  }

  // Closes an array whose fields were taken one by one. Call it only while the array is still
  // open: a next_element that answered false has already popped it. Any further element is an
  // error.
  void end_positional() override {
    const int c = peek();
    if (c < 0) fail("EOF while parsing a list");
    if (c == ']') return close();
    if (c == ',') {
      ++pos_;
      if (peek() == ']') fail("trailing comma");
    }
    fail("trailing characters");
  }

  [[noreturn]] void fail(const std::string& message) override {
    const std::size_t end = std::min(std::max(mark_, pos_), text_.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    throw ReadError(message, line, end - line_start);
  }

  // After the one top-level value only whitespace may follow.
  void finish() {
    if (peek() >= 0) fail("trailing characters");
  }

 private:
  static bool is_digit(int c) { return c >= '0' && c <= '9'; }

  // The next byte after whitespace, or -1 at the end.
  int peek() {
    // Moves pos_ over whitespace but not over the byte it returns, so repeated calls give the same
    // answer.
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
    if (pos_ >= text_.size()) {
      mark_ = std::max(mark_, pos_);
      return -1;
    }
    mark_ = std::max(mark_, pos_ + 1);
    // Without the unsigned cast, bytes from 0x80 up could turn negative and be taken for the end
    // of the text.
    return static_cast<unsigned char>(text_[pos_]);
  }

  int peek_value() {
    const int c = peek();
    if (c < 0) fail("EOF while parsing a value");
    return c;
  }

  // pos_ must stand on the bracket, as it does after a peek. The depth is tested before the push
  // so that the error points at the bracket that goes too deep.
  void open() {
    if (first_.size() >= kMaxDepth) fail("recursion limit exceeded");
    ++pos_;
    first_.push_back(true);
  }

  void close() {
    ++pos_;
    first_.pop_back();
  }

  // Compares byte by byte so that the position falls on the first wrong letter. What follows the
  // word is not looked at; the next structural check rejects "nullx".
  void literal(std::string_view word) {
    for (char expected : word) {
      if (pos_ >= text_.size()) fail("EOF while parsing a value");
      mark_ = std::max(mark_, pos_ + 1);
      if (text_[pos_] != expected) fail("expected ident");
      ++pos_;
    }
  }

  // What stands at the start of the next value, for a wrong-type message.
  [[noreturn]] void invalid_type(std::string_view expected) {
    // Reads a scalar to its end before reporting it, so a syntax error inside the value is
    // reported in place of the type mismatch, and the message can quote the value. Arrays and
    // objects are named by their bracket alone.
    std::string found;
    const int c = peek_value();
    if (c == 'n') {
      literal("null");
      found = "null";
    } else if (c == 't' || c == 'f') {
      literal(c == 't' ? "true" : "false");
      found = c == 't' ? "boolean `true`" : "boolean `false`";
    } else if (c == '"') {
      ++pos_;
      std::string text;
      parse_string_body(text);
      found = "string ";
      pj::append_json_string(found, text);
    } else if (c == '-' || is_digit(c)) {
      found = parse_number().describe();
    } else if (c == '[') {
      found = "sequence";
    } else if (c == '{') {
      found = "map";
    } else {
      fail("expected value");
    }
    fail(pj::type_mismatch(found, expected));
  }

  struct Lexeme {
    std::size_t begin;
    std::size_t int_begin;  // first digit of the integer part
    std::size_t int_end;
    bool fraction = false;
    bool exponent = false;
  };

  // Checks the JSON number grammar at pos_ and moves past it.
  Lexeme scan_number() {
    // Takes the longest valid number and leaves the byte after it to the caller. "01" fails at the
    // 1, and "1." or "1e" fails because take_digits wants at least one digit.
    Lexeme lx{pos_, pos_, pos_};
    auto digit_at = [&](std::size_t i) { return i < text_.size() && is_digit(text_[i]); };
    auto take_digits = [&] {
      if (!digit_at(pos_)) {
        mark_ = std::max(mark_, std::min(pos_ + 1, text_.size()));
        fail(pos_ >= text_.size() ? "EOF while parsing a value" : "invalid number");
      }
      while (digit_at(pos_)) ++pos_;
    };
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    lx.int_begin = pos_;
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
      if (digit_at(pos_)) {
        mark_ = pos_ + 1;
        fail("invalid number");
      }
    } else {
      take_digits();
    }
    lx.int_end = pos_;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      lx.fraction = true;
      take_digits();
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      lx.exponent = true;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      take_digits();
    }
    mark_ = std::max(mark_, pos_);
    return lx;
  }

  Number parse_number() {
    const Lexeme lx = scan_number();
    Number n;
    n.negative = text_[lx.begin] == '-';
    if (!lx.fraction && !lx.exponent) {
      std::uint64_t m = 0;
      bool fits = true;
      for (std::size_t i = lx.int_begin; i < lx.int_end && fits; ++i) {
        const auto d = static_cast<std::uint64_t>(text_[i] - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. With m =
        // 1844674407370955161, a last digit of 5 gives a limit equal to m and fits; a 6 lowers the
        // limit by one and does not.
        if (m > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fits = false;
        m = m * 10 + d;
      }
      // A negative integer must fit i64; anything wider is read as a float.
      if (fits && (!n.negative || m <= (std::uint64_t{1} << 63))) {
        n.integer = true;
        n.magnitude = m;
        return n;
      }
    }
    // Reached by fractions, exponents and integers too wide for the exact form. from_chars ignores
    // the locale, unlike strtod, so the decimal point is always a dot.
    const char* first = text_.data() + lx.begin;
    const char* last = text_.data() + pos_;
    const auto [ptr, ec] = std::from_chars(first, last, n.value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports both extremes with the same code and leaves the value untouched, so the
      // text has to tell them apart: 1e400 is an error, 1e-400 becomes zero with its sign kept.
      if (overflows(lx)) fail("number out of range");
      n.value = n.negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != last) {
      fail("invalid number");
    }
    return n;
  }

  // For a number that does not fit a double: too large (true) or too small.
  bool overflows(const Lexeme& lx) const {
    // Only the sign of the estimate matters, because a number outside the double range lies
    // hundreds of decimal places from zero. "123" starts at 3 and "0.001" at -2, so 0.001e400
    // gives 398 and counts as too large. pos_ must still be at the end of the number.
    std::int64_t scale = 0;  // rough decimal exponent of the leading digit
    std::size_t i = lx.int_begin;
    while (i < lx.int_end && text_[i] == '0') ++i;
    if (i < lx.int_end) {
      scale = static_cast<std::int64_t>(lx.int_end - i);
    } else if (lx.fraction) {
      std::size_t j = lx.int_end + 1;
      while (j < text_.size() && text_[j] == '0') ++j;
      scale = -static_cast<std::int64_t>(j - lx.int_end - 1);
    }
    if (lx.exponent) {
      std::size_t e = lx.int_end;
      while (text_[e] != 'e' && text_[e] != 'E') ++e;
      ++e;
      const bool minus = text_[e] == '-';
      if (text_[e] == '+' || text_[e] == '-') ++e;
      std::int64_t exponent = 0;
      for (; e < pos_; ++e) {
        // The cap keeps an exponent of any number of digits from overflowing the 64-bit sum.
        exponent = std::min<std::int64_t>(exponent * 10 + (text_[e] - '0'), 1'000'000'000);
      }
      scale += minus ? -exponent : exponent;
    }
    return scale > 0;
  }

  // After the opening quote: the string up to and including its closing one.
  void parse_string_body(std::string& out) {
    // Appends to `out` without clearing it, so callers pass an empty string. Plain ASCII is copied
    // in whole runs; the loop stops only for a quote, a backslash, a control character or a byte
    // of a longer UTF-8 sequence.
    for (;;) {
      const std::size_t run = pos_;
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (pos_ >= text_.size()) {
        mark_ = pos_;
        fail("EOF while parsing a string");
      }
      mark_ = std::max(mark_, pos_ + 1);
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c == '\\') {
        ++pos_;
        parse_escape(out);
      } else if (c < 0x20) {
        fail("control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        const std::size_t n = pj::utf8_sequence(text_, pos_);
        if (n == 0) fail("invalid unicode code point");
        out.append(text_.substr(pos_, n));
        pos_ += n;
      }
    }
  }

  void parse_escape(std::string& out) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    mark_ = std::max(mark_, pos_ + 1);
    const char c = text_[pos_++];
    switch (c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: fail("invalid escape");
    }
    std::uint32_t cp = hex4();
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        mark_ = std::max(mark_, std::min(pos_ + 1, text_.size()));
        fail(pos_ >= text_.size() ? "EOF while parsing a string"
                                  : "lone leading surrogate in hex escape");
      }
      pos_ += 2;
      const std::uint32_t low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
  }

  // Reads exactly four digits, the highest first; "00e9" gives 0xE9.
  std::uint32_t hex4() {
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= text_.size()) fail("EOF while parsing a string");
      mark_ = std::max(mark_, pos_ + 1);
      const char c = text_[pos_++];
      const int digit = platform::text::hex_digit(c);
      if (digit < 0) fail("invalid escape");
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  // A view, not a copy: the caller's text has to outlive the source.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t mark_ = 0;     // one past the furthest byte looked at
  std::vector<bool> first_;  // per open container: nothing read from it yet
  std::string key_;
  std::string scratch_;
};

// Commas and line breaks are written just before the next item, never after one, so no trailing
// comma has to be taken back. begin and end calls must pair up, and inside an object each value
// needs a key call first.
class TextSink final : public Sink {
 public:
  explicit TextSink(Layout layout) : pretty_(layout == Layout::pretty) {}

  void begin_object() override { open('{'); }
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }

  void key(std::string_view key) override {
    separate();
    pj::append_json_string(out_, key);
    out_.append(pretty_ ? ": " : ":", pretty_ ? 2 : 1);
    after_key_ = true;
  }

  void null() override { scalar("null"); }
  void boolean(bool value) override { scalar(value ? "true" : "false"); }
  void string(std::string_view value) override {
    before_value();
    pj::append_json_string(out_, value);
  }
  void unsigned_integer(std::uint64_t value) override { number(value); }
  void signed_integer(std::int64_t value) override { number(value); }
  void floating(double value) override {
    // JSON has no spelling for NaN or infinity, so they are written as null.
    if (!std::isfinite(value)) return null();
    number(value);  // the shortest text that reads back, as decimal_text writes it
  }

  std::string take() { return std::move(out_); }

 private:
  // Before an array element or an object key: the comma and, when pretty, the
  // line break and indentation of the new line.
  void separate() {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    if (pretty_) line_break();
  }
  // The line break and indentation of a new line, in one append where the
  // nesting allows.
  void line_break() {
    // One newline and 128 spaces serve up to 64 levels at two spaces each: at depth 3 the first 7
    // characters are appended. Deeper lines are built in two steps.
    static const std::string run = "\n" + std::string(128, ' ');
    const std::size_t indent = 2 * empty_.size();
    if (indent < run.size()) {
      out_.append(run, 0, indent + 1);
    } else {
      out_ += '\n';
      out_.append(indent, ' ');
    }
  }
  // A value right after its key stays on the key's line, and key() has already written the comma.
  // A top-level value has no container and gets no separator.
  void before_value() {
    if (after_key_) {
      after_key_ = false;
    } else if (!empty_.empty()) {
      separate();
    }
  }
  void scalar(std::string_view text) {
    before_value();
    out_ += text;
  }
  template <class N>
  void number(N value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    if (ec != std::errc()) throw WriteError("a number could not be written");
    scalar(std::string_view(text, static_cast<std::size_t>(end - text)));
  }
  // The separator belongs to the parent, so before_value has to run before the new container is
  // pushed.
  void open(char bracket) {
    before_value();
    out_ += bracket;
    empty_.push_back(true);
  }
  void close(char bracket) {
    // Popping first gives the closing bracket the indentation of the line that opened the
    // container. An empty container stays on one line, as {} or [].
    const bool empty = empty_.back();
    empty_.pop_back();
    if (pretty_ && !empty) line_break();
    out_ += bracket;
  }

  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  std::string out_;
};

}  // namespace

// `read` must consume exactly one value, or finish() reports the rest as trailing characters. The
// source lives only for this call, so `read` must not keep a reference to it or to a key view.
void read_text_with(std::string_view text, const std::function<void(Source&)>& read) {
  TextSource source(text);
  read(source);
  source.finish();
}

std::string write_text_with(Layout layout, const std::function<void(Sink&)>& write) {
  TextSink sink(layout);
  write(sink);
  return sink.take();
}

}  // namespace zavro::watcher::json_rules
