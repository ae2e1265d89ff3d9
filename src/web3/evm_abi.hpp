#pragma once
// The contract ABI: function selectors, and the standard head/tail encoding
// and decoding of every value type (uintN, intN, address, bool, bytesN,
// bytes, string, T[k], T[], tuples, nested to any depth). Byte strings are
// raw bytes in std::string, as in the crypto layer.
//
//   auto data = abi::encode_call("transfer(address,uint256)", {to, amount});
//   auto out = abi::decode("(uint256,address[])", reply_bytes);
//   uint256_t amount_out = out[0].as_uint();

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"

namespace zavro::web3::abi {

struct AbiError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

class Type {
 public:
  enum class Kind { Uint, Int, Address, Bool, FixedBytes, Bytes, String, FixedArray, Array, Tuple };

  // "uint256", "uint" (= uint256), "int24", "address", "bool", "bytes32",
  // "bytes", "string", "T[3]", "T[]", "(T1,T2,...)", "()"; no blanks.
  static Type parse(std::string_view text);

  static Type uint(unsigned bits = 256);
  static Type sint(unsigned bits = 256);
  static Type address();
  static Type boolean();
  static Type fixed_bytes(unsigned size);
  static Type bytes();
  static Type string();
  static Type fixed_array(Type element, std::size_t length);
  static Type array(Type element);
  static Type tuple(std::vector<Type> components);

  Kind kind() const { return kind_; }
  // Bits of uintN/intN, bytes of bytesN.
  unsigned size() const { return size_; }
  std::size_t length() const { return length_; }  // of T[k]
  const Type& element() const;                    // of T[k] and T[]
  const std::vector<Type>& components() const { return components_; }

  bool is_dynamic() const;
  // Bytes this type takes in the head of an enclosing tuple.
  std::size_t head_size() const;
  // The form hashed into selectors: "uint256", "(address,uint24)[]".
  std::string canonical() const;

  bool operator==(const Type&) const = default;

 private:
  Type(Kind kind, unsigned size = 0) : kind_(kind), size_(size) {}
  Kind kind_ = Kind::Bool;
  unsigned size_ = 0;
  std::size_t length_ = 0;
  std::vector<Type> components_;  // the element of arrays, the members of tuples
};

// One value to encode or one decoded value. Integers of either sign
// encode into uintN and intN alike when they fit; bytes, bytesN and string
// all hold raw bytes; arrays and tuples hold a list.
class Value {
 public:
  using List = std::vector<Value>;

  Value() : v_(false) {}
  Value(const uint256_t& v) : v_(v) {}
  Value(const int256_t& v) : v_(v) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : v_(std::signed_integral<T> ? Storage(int256_t(v)) : Storage(uint256_t(v))) {}
  Value(bool v) : v_(v) {}
  Value(const web3::Address& v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(List v) : v_(std::move(v)) {}

  static Value list(std::initializer_list<Value> items) { return Value(List(items)); }

  // Accessors throw AbiError when the value is of another kind.
  uint256_t as_uint() const;  // also a non-negative signed value
  int256_t as_int() const;    // also an unsigned value below 2^255
  bool as_bool() const;
  const web3::Address& as_address() const;
  const std::string& as_bytes() const;
  const List& as_list() const;

  // Integers compare by value whatever their signedness.
  bool operator==(const Value& other) const;

 private:
  using Storage = std::variant<uint256_t, int256_t, bool, web3::Address, std::string, List>;
  Storage v_;
};

// The 4-byte selector of a signature such as "transfer(address,uint256)";
// the parameter list is read and hashed in canonical form.
std::string selector(std::string_view signature);

// The parameters as one tuple.
std::string encode(const std::vector<Type>& types, const Value::List& values);
// `types` is a tuple text such as "(address,uint256)".
std::string encode(std::string_view types, const Value::List& values);
// One value on its own, as it sits inside an enclosing encoding (a dynamic
// value without the offset word in front of it).
std::string encode_value(const Type& type, const Value& value);
// Selector followed by the encoded parameters.
std::string encode_call(std::string_view signature, const Value::List& args);

// Strict decoding: every offset and length must stay inside `data`, and a
// word must be clean for its type (no high bits beyond uintN, a sign-extended
// intN, zero padding after bytesN and address, bool 0 or 1).
Value::List decode(const std::vector<Type>& types, std::string_view data);
// `types` is a tuple text such as "(uint256,address[])".
Value::List decode(std::string_view types, std::string_view data);

}  // namespace zavro::web3::abi
