/*
 * Converts between typed values and the byte layout of Ethereum contract calls. Type text is
 * parsed into a Type tree, and encoding and decoding walk that tree in step with a matching tree
 * of Values. Both directions treat tuples, arrays and argument lists as one kind of sequence:
 * fixed-size heads first, then the dynamic contents those heads point to. Function signatures are
 * rewritten in canonical form before hashing, so short type names give the right selector. Bad
 * type text, values that do not fit and malformed data are reported as AbiError.
 */
#include "web3/evm_abi.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace zavro::web3::abi {

namespace {

// Heads, lengths and offsets each fill one word of this many bytes, and byte strings are padded to
// a multiple of it.
constexpr std::size_t kWord = 32;

// --- type text -------------------------------------------------------------

class TypeParser {
 public:
  // A recursive-descent parser in which pos_ marks the next unread character. It only views the
  // text, which must outlive it.
  explicit TypeParser(std::string_view text) : text_(text) {}

  // Requires the type to use up the text: "uint256 x" is refused at position 7.
  Type whole() {
    Type t = type();
    if (pos_ != text_.size()) fail("unexpected text");
    return t;
  }

 private:
  [[noreturn]] void fail(std::string_view what) const {
    throw AbiError(fmt::format("bad ABI type \"{}\": {} at position {}", std::string(text_), what, pos_));
  }

  bool eat(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Returns nothing when no digit follows, which is how "uint" is told from "uint8". A leading
  // zero is refused, so "uint08" is no second spelling of "uint8". A lone 0 passes here and is
  // turned down by the callers' range checks.
  std::optional<std::size_t> number() {
    const auto start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == start) return std::nullopt;
    if (text_[start] == '0' && pos_ - start > 1) fail("leading zero");
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, n);
    if (ec != std::errc{}) fail("number too large");
    return n;
  }

  // Matches a prefix and does not look for a word boundary: "boolx" yields bool here, and the
  // leftover "x" is caught later by whole().
  bool word(std::string_view w) {
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  // Reads a type without its array suffixes. "()" is accepted as the empty tuple, which a function
  // without parameters needs.
  Type base() {
    if (eat('(')) {
      std::vector<Type> members;
      if (!eat(')')) {
        do members.push_back(type());
        while (eat(','));
        if (!eat(')')) fail("expected ')'");
      }
      return Type::tuple(std::move(members));
    }
    if (word("uint")) return Type::uint(bits());
    if (word("int")) return Type::sint(bits());
    if (word("address")) return Type::address();
    if (word("bool")) return Type::boolean();
    if (word("string")) return Type::string();
    if (word("bytes")) {
      auto n = number();
      // Without a number this is the dynamic byte string; with one it is a static value that fits
      // in a single word.
      if (!n) return Type::bytes();
      if (*n < 1 || *n > 32) fail("bytesN needs 1 <= N <= 32");
      return Type::fixed_bytes(static_cast<unsigned>(*n));
    }
    fail("unknown type");
  }

  unsigned bits() {
    auto n = number();
    // A bare "uint" or "int" means 256 bits. Storing the width lets canonical() write it out for
    // the selector hash.
    if (!n) return 256;
    if (*n < 8 || *n > 256 || *n % 8 != 0) fail("integer bits must be a multiple of 8 from 8 to 256");
    return static_cast<unsigned>(*n);
  }

  // Suffixes are applied from left to right, each wrapping the type built so far: "uint8[2][]" is
  // a dynamic array whose items are uint8[2].
  Type type() {
    Type t = base();
    while (eat('[')) {
      if (eat(']')) {
        t = Type::array(std::move(t));
        continue;
      }
      auto n = number();
      if (!n || !eat(']')) fail("expected a length and ']'");
      if (*n == 0) fail("a fixed array needs at least one element");
      t = Type::fixed_array(std::move(t), *n);
    }
    return t;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// --- encoding --------------------------------------------------------------

std::string pad_right(std::string_view bytes) {
  std::string out(bytes);
  // Rounds the length up to whole words: 0 stays 0, 1 and 32 give 32, and 33 gives 64.
  out.resize((bytes.size() + kWord - 1) / kWord * kWord, '\0');
  return out;
}

// Declared ahead because encode_sequence and encode_into call each other for nested types.
void encode_into(std::string& out, const Type& type, const Value& value);

// Lays out a sequence in two buffers: static values go straight into the heads, while a dynamic
// value leaves an offset there and its content in the tails.
void encode_sequence(std::string& out, const std::vector<const Type*>& types, const Value::List& values) {
  if (types.size() != values.size())
    throw AbiError(fmt::format("expected {} values, got {}", types.size(), values.size()));
  // The size of all heads has to be known first, since the first tail begins right after them and
  // offsets are written while the heads are still being filled.
  std::size_t head_total = 0;
  for (const auto* t : types) head_total += t->head_size();
  std::string heads;
  std::string tails;
  heads.reserve(head_total);
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i]->is_dynamic()) {
      // The offset counts from the start of this sequence, not of `out`, which is why nested
      // sequences can be appended anywhere. For (uint256,string) the heads take 64 bytes, so the
      // string's offset is 64; a second string after a 64-byte first tail would add that to its
      // own.
      heads += to_word(uint256_t(head_total + tails.size()));
      encode_into(tails, *types[i], values[i]);
    } else {
      encode_into(heads, *types[i], values[i]);
    }
  }
  out += heads;
  out += tails;
}

// The n pointers refer to the same element type, which must outlive the returned list.
std::vector<const Type*> repeated(const Type& element, std::size_t n) {
  return std::vector<const Type*>(n, &element);
}

// The pointers refer into the given vector, so it must neither be destroyed nor resized while they
// are in use.
std::vector<const Type*> members(const std::vector<Type>& types) {
  std::vector<const Type*> out;
  out.reserve(types.size());
  for (const auto& t : types) out.push_back(&t);
  return out;
}

void encode_into(std::string& out, const Type& type, const Value& value) {
  using K = Type::Kind;
  switch (type.kind()) {
    case K::Uint: {
      const uint256_t v = value.as_uint();
      // Checked against the declared width because the word itself would hold more: 256 for a
      // uint8 is an error and is not cut to 0.
      if (v > max_uint(type.size())) throw AbiError(fmt::format("{} does not fit in {}", to_dec(v), type.canonical()));
      out += to_word(v);
      return;
    }
    case K::Int: {
      const int256_t v = value.as_int();
      if (v > max_int(type.size()) || v < min_int(type.size()))
        throw AbiError(fmt::format("{} does not fit in {}", to_dec(v), type.canonical()));
      out += to_word(v);
      return;
    }
    case K::Address:
      // Twelve zero bytes before the twenty of the address fill one word; numbers and addresses
      // sit at the right end, byte strings at the left.
      out.append(12, '\0');
      out += value.as_address().bytes();
      return;
    case K::Bool:
      out += to_word(uint256_t(value.as_bool() ? 1 : 0));
      return;
    case K::FixedBytes: {
      const auto& b = value.as_bytes();
      // The size must match exactly. A three-byte value for bytes4 is refused, since padding it
      // would quietly turn it into another value.
      if (b.size() != type.size())
        throw AbiError(fmt::format("{} needs {} bytes, got {}", type.canonical(), type.size(), b.size()));
      out += pad_right(b);
      return;
    }
    case K::Bytes:
    case K::String: {
      const auto& b = value.as_bytes();
      // The length counts bytes, for text too, and excludes the padding. An empty string is
      // therefore one zero word with nothing after it.
      out += to_word(uint256_t(b.size()));
      out += pad_right(b);
      return;
    }
    case K::FixedArray: {
      const auto& items = value.as_list();
      // Must be checked here: the type list below is made as long as the items, so the count check
      // in encode_sequence could not notice a difference.
      if (items.size() != type.length())
        throw AbiError(fmt::format("{} needs {} items, got {}", type.canonical(), type.length(), items.size()));
      encode_sequence(out, repeated(type.element(), items.size()), items);
      return;
    }
    case K::Array: {
      const auto& items = value.as_list();
      // The count is written before the sequence starts, so the offsets of the items are measured
      // from the word after it.
      out += to_word(uint256_t(items.size()));
      encode_sequence(out, repeated(type.element(), items.size()), items);
      return;
    }
    case K::Tuple:
      encode_sequence(out, members(type.components()), value.as_list());
      return;
  }
}

// --- decoding --------------------------------------------------------------

class Decoder {
 public:
  // Reads from a view of the data, and byte strings are copied into the Values it returns.
  explicit Decoder(std::string_view data) : data_(data) {}

  // Mirrors encode_sequence: `pos` walks the heads, while `base` stays at the start of the
  // sequence as the origin of its offsets.
  Value::List sequence(const std::vector<const Type*>& types, std::size_t base) const {
    Value::List out;
    out.reserve(types.size());
    std::size_t pos = base;
    for (const auto* t : types) {
      if (t->is_dynamic()) {
        const std::size_t offset = size_at(pos, "offset");
        // The subtraction cannot wrap, because size_at has just read a whole word at `pos`, which
        // is never below `base`. Comparing this way also avoids adding an untested offset.
        if (offset > data_.size() - base) fail(pos, "offset points past the end");
        out.push_back(value(*t, base + offset));
        pos += kWord;
      } else {
        out.push_back(value(*t, pos));
        pos += t->head_size();
      }
    }
    return out;
  }

  Value value(const Type& type, std::size_t at) const {
    using K = Type::Kind;
    switch (type.kind()) {
      case K::Uint: {
        const uint256_t v = u256_from_be(word(at));
        // Excess high bits are an error and are not masked off: a word holding 256 is no valid
        // uint8.
        if (v > max_uint(type.size())) fail(at, fmt::format("dirty bits for {}", type.canonical()));
        return Value(v);
      }
      case K::Int: {
        const int256_t v = i256_from_word(word(at));
        if (v > max_int(type.size()) || v < min_int(type.size()))
          fail(at, fmt::format("value out of range for {}", type.canonical()));
        return Value(v);
      }
      case K::Address: {
        const auto w = word(at);
        // The first nonzero byte must come at index 12 or later. For the zero address the search
        // returns npos, which is larger than 12, so it passes.
        if (w.find_first_not_of('\0') < 12) fail(at, "dirty bits for address");
        return Value(Address::from_bytes(w.substr(12)));
      }
      case K::Bool: {
        const uint256_t v = u256_from_be(word(at));
        if (v > 1) fail(at, "bool is neither 0 nor 1");
        return Value(v == 1);
      }
      case K::FixedBytes: {
        const auto w = word(at);
        // The bytes after the first N must be zero. For bytes32 the search starts at the end of
        // the word, finds nothing and passes.
        if (w.find_first_not_of('\0', type.size()) != std::string_view::npos)
          fail(at, fmt::format("dirty padding for {}", type.canonical()));
        return Value(std::string(w.substr(0, type.size())));
      }
      case K::Bytes:
      case K::String: {
        const std::size_t len = size_at(at, "length");
        const std::size_t start = at + kWord;
        // The length word was read in full, so `start` is at most the data size and the
        // subtraction cannot wrap. The padding is not required to be there.
        if (len > data_.size() - start) fail(at, "bytes run past the end");
        return Value(std::string(data_.substr(start, len)));
      }
      case K::FixedArray:
        return Value(sequence(repeated(type.element(), type.length()), at));
      case K::Array: {
        // With 64 bytes left after the count, a uint256[] may claim two items but not three. The
        // minimum of 1 in the divisor covers items whose head is empty, such as "()", which would
        // otherwise divide by zero.
        const std::size_t n = size_at(at, "length");
        const std::size_t start = at + kWord;
        // Every item takes at least its head, which bounds the count before anything is allocated.
        if (n > (data_.size() - start) / std::max<std::size_t>(type.element().head_size(), 1))
          fail(at, "array runs past the end");
        return Value(sequence(repeated(type.element(), n), start));
      }
      case K::Tuple:
        return Value(sequence(members(type.components()), at));
    }
    fail(at, "unknown type");
  }

 private:
  [[noreturn]] void fail(std::size_t at, std::string_view what) const {
    throw AbiError(fmt::format("ABI decoding failed at byte {}: {}", at, what));
  }

  std::string_view word(std::size_t at) const {
    // Written as a subtraction after the first test, since `at` + 32 could overflow for a large
    // position.
    if (at > data_.size() || data_.size() - at < kWord) fail(at, "data too short");
    return data_.substr(at, kWord);
  }

  std::size_t size_at(std::size_t at, std::string_view what) const {
    const uint256_t v = u256_from_be(word(at));
    // Compared while still 256 bits wide. Narrowed first to a 64-bit size, 2^64 + 32 would turn
    // into 32 and look valid.
    if (v > data_.size()) fail(at, fmt::format("{} larger than the data", what));
    return static_cast<std::size_t>(v);
  }

  std::string_view data_;
};

}  // namespace

// --- Type ------------------------------------------------------------------

Type Type::parse(std::string_view text) { return TypeParser(text).whole(); }

Type Type::uint(unsigned bits) {
  // The factories can be called without the parser, so they repeat its limits; the range checks in
  // coding rely on a valid width.
  if (bits < 8 || bits > 256 || bits % 8 != 0) throw AbiError(fmt::format("no uint{}", bits));
  return Type(Kind::Uint, bits);
}
Type Type::sint(unsigned bits) {
  if (bits < 8 || bits > 256 || bits % 8 != 0) throw AbiError(fmt::format("no int{}", bits));
  return Type(Kind::Int, bits);
}
Type Type::address() { return Type(Kind::Address); }
Type Type::boolean() { return Type(Kind::Bool); }
Type Type::fixed_bytes(unsigned size) {
  if (size < 1 || size > 32) throw AbiError(fmt::format("no bytes{}", size));
  return Type(Kind::FixedBytes, size);
}
Type Type::bytes() { return Type(Kind::Bytes); }
Type Type::string() { return Type(Kind::String); }
Type Type::fixed_array(Type element, std::size_t length) {
  if (length == 0) throw AbiError("a fixed array needs at least one element");
  Type t(Kind::FixedArray);
  t.length_ = length;
  // An array keeps its element type as its single component, which is where element(),
  // is_dynamic() and head_size() look for it.
  t.components_.push_back(std::move(element));
  return t;
}
Type Type::array(Type element) {
  Type t(Kind::Array);
  t.components_.push_back(std::move(element));
  return t;
}
Type Type::tuple(std::vector<Type> components) {
  Type t(Kind::Tuple);
  t.components_ = std::move(components);
  return t;
}

const Type& Type::element() const {
  if (kind_ != Kind::FixedArray && kind_ != Kind::Array) throw AbiError(fmt::format("{} is not an array", canonical()));
  return components_.front();
}

// Decides between a value in place and an offset. A fixed array is dynamic when its element is,
// and a tuple when one member is: string[2] is dynamic, uint8[2] and the empty tuple are static.
bool Type::is_dynamic() const {
  switch (kind_) {
    case Kind::Bytes:
    case Kind::String:
    case Kind::Array: return true;
    case Kind::FixedArray: return components_.front().is_dynamic();
    case Kind::Tuple:
      return std::any_of(components_.begin(), components_.end(), [](const Type& t) { return t.is_dynamic(); });
    default: return false;
  }
}

std::size_t Type::head_size() const {
  // A dynamic value takes one word in the heads, its offset, however large the content. Static
  // ones are stored in place, so (uint256,address)[3] takes 3 * 64 = 192 bytes.
  if (is_dynamic()) return kWord;
  if (kind_ == Kind::FixedArray) return length_ * components_.front().head_size();
  if (kind_ == Kind::Tuple) {
    std::size_t n = 0;
    for (const auto& t : components_) n += t.head_size();
    return n;
  }
  return kWord;
}

// This text is hashed for selectors, so its exact form matters: widths spelled out, commas without
// spaces, and tuples as bare parentheses.
std::string Type::canonical() const {
  switch (kind_) {
    case Kind::Uint: return fmt::format("uint{}", size_);
    case Kind::Int: return fmt::format("int{}", size_);
    case Kind::Address: return "address";
    case Kind::Bool: return "bool";
    case Kind::FixedBytes: return fmt::format("bytes{}", size_);
    case Kind::Bytes: return "bytes";
    case Kind::String: return "string";
    case Kind::FixedArray: return fmt::format("{}[{}]", components_.front().canonical(), length_);
    case Kind::Array: return components_.front().canonical() + "[]";
    case Kind::Tuple: {
      std::string out = "(";
      for (std::size_t i = 0; i < components_.size(); ++i) {
        if (i) out += ',';
        out += components_[i].canonical();
      }
      return out + ")";
    }
  }
  return {};
}

// --- Value -----------------------------------------------------------------

uint256_t Value::as_uint() const {
  // Either integer kind is accepted as long as the number is not negative, so callers need not
  // match the signedness of the type.
  if (const auto* u = std::get_if<uint256_t>(&v_)) return *u;
  if (const auto* i = std::get_if<int256_t>(&v_)) {
    if (*i < 0) throw AbiError(fmt::format("negative value {} for an unsigned type", to_dec(*i)));
    return static_cast<uint256_t>(*i);
  }
  throw AbiError("value is not an integer");
}

int256_t Value::as_int() const {
  if (const auto* i = std::get_if<int256_t>(&v_)) return *i;
  if (const auto* u = std::get_if<uint256_t>(&v_)) {
    // Only the lower half of the unsigned range has a signed counterpart; 2^255 is the first value
    // refused.
    if (*u > static_cast<uint256_t>(max_int(256))) throw AbiError(fmt::format("{} does not fit in int256", to_dec(*u)));
    return int256_t(*u);
  }
  throw AbiError("value is not an integer");
}

bool Value::as_bool() const {
  if (const auto* b = std::get_if<bool>(&v_)) return *b;
  throw AbiError("value is not a bool");
}

const Address& Value::as_address() const {
  if (const auto* a = std::get_if<Address>(&v_)) return *a;
  throw AbiError("value is not an address");
}

const std::string& Value::as_bytes() const {
  // Byte strings and text share this one representation, and the Type decides how it is laid out.
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  throw AbiError("value is not a byte string");
}

const Value::List& Value::as_list() const {
  if (const auto* l = std::get_if<List>(&v_)) return *l;
  throw AbiError("value is not a list");
}

bool Value::operator==(const Value& other) const {
  const bool integer = std::holds_alternative<uint256_t>(v_) || std::holds_alternative<int256_t>(v_);
  const bool other_integer = std::holds_alternative<uint256_t>(other.v_) || std::holds_alternative<int256_t>(other.v_);
  // Integers compare by number and not by stored kind, so a signed 5 equals an unsigned 5.
  // Negative values are settled first: they can equal only another signed value, and as_uint()
  // would throw on them.
  if (integer && other_integer) {
    const auto* a = std::get_if<int256_t>(&v_);
    const auto* b = std::get_if<int256_t>(&other.v_);
    if (a && *a < 0) return b && *a == *b;
    if (b && *b < 0) return false;
    return as_uint() == other.as_uint();
  }
  return v_ == other.v_;
}

// --- functions -------------------------------------------------------------

namespace {

struct Signature {
  std::string name;
  Type params;
};

// Splits at the first "(" and parses the rest as a single type, so the parameters become a tuple.
// An empty name is refused, and so is a return list, as in "f(uint256)(bool)", because text would
// be left over.
Signature parse_signature(std::string_view signature) {
  const auto open = signature.find('(');
  if (open == 0 || open == std::string_view::npos)
    throw AbiError(fmt::format("bad function signature \"{}\"", std::string(signature)));
  return Signature{std::string(signature.substr(0, open)), Type::parse(signature.substr(open))};
}

}  // namespace

// The canonical form is hashed, so "f(uint)" and "f(uint256)" give the same four bytes.
std::string selector(std::string_view signature) {
  const auto sig = parse_signature(signature);
  return platform::crypto::keccak256(sig.name + sig.params.canonical()).substr(0, 4);
}

std::string encode(const std::vector<Type>& types, const Value::List& values) {
  std::string out;
  encode_sequence(out, members(types), values);
  return out;
}

// Encodes the value alone, without the offset that a sequence would put in front: a string starts
// with its length here, but with the offset 32 when encode() gets it as the only item.
std::string encode_value(const Type& type, const Value& value) {
  std::string out;
  encode_into(out, type, value);
  return out;
}

std::string encode_call(std::string_view signature, const Value::List& args) {
  const auto sig = parse_signature(signature);
  std::string out = platform::crypto::keccak256(sig.name + sig.params.canonical()).substr(0, 4);
  // The arguments form their own sequence, so their offsets count from the byte after the
  // selector.
  encode_sequence(out, members(sig.params.components()), args);
  return out;
}

Value::List decode(const std::vector<Type>& types, std::string_view data) {
  // Decoding starts at byte 0, so call data must be passed without its four selector bytes.
  return Decoder(data).sequence(members(types), 0);
}

std::string encode(std::string_view types, const Value::List& values) {
  const Type t = Type::parse(types);
  // The types must be in parentheses even for a single one: "(uint256)" is accepted, "uint256" is
  // not.
  if (t.kind() != Type::Kind::Tuple) throw AbiError(fmt::format("\"{}\" is not a tuple", std::string(types)));
  return encode(t.components(), values);
}

Value::List decode(std::string_view types, std::string_view data) {
  const Type t = Type::parse(types);
  if (t.kind() != Type::Kind::Tuple) throw AbiError(fmt::format("\"{}\" is not a tuple", std::string(types)));
  return decode(t.components(), data);
}

}  // namespace zavro::web3::abi
