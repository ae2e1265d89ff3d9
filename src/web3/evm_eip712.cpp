/*
 * Reduces a JSON typed-data document to the one digest that gets signed. The digest joins two
 * struct hashes, one for the domain and one for the message. hash_struct and encode_value call
 * each other: a struct is hashed from its encoded fields, and a field that is itself a struct goes
 * back to hash_struct. The JSON "types" object is passed down through all of this and drives the
 * walk, so data members that the type does not list are ignored. Malformed types or values raise
 * Eip712Error.
 */
#include "web3/evm_eip712.hpp"

#include <set>

#include <fmt/format.h>

#include "platform/crypto.hpp"
#include "web3/evm_abi.hpp"
#include "web3/evm_address.hpp"
#include "web3/evm_int.hpp"

namespace zavro::web3::eip712 {

namespace {

using nlohmann::json;
using platform::crypto::keccak256;

// Checks the whole field list up front, so callers can read "name" and "type" as strings without
// testing again. The result refers into `types`, which must outlive it.
const json& fields_of(const json& types, std::string_view name) {
  auto it = types.find(std::string(name));
  if (it == types.end() || !it->is_array()) throw Eip712Error(fmt::format("unknown struct type {}", name));
  for (const auto& field : *it) {
    if (!field.is_object() || !field.contains("name") || !field["name"].is_string() || !field.contains("type") ||
        !field["type"].is_string())
      throw Eip712Error(fmt::format("struct type {} has a field without a text name and type", name));
  }
  return *it;
}

// "Person[][2]" -> "Person".
std::string base_name(std::string_view type) { return std::string(type.substr(0, type.find('['))); }

bool is_struct(const json& types, std::string_view type) { return types.contains(std::string(type)); }

void collect(const json& types, const std::string& name, std::set<std::string>& found) {
  // A name already in the set ends the walk, so types that refer to themselves or to each other do
  // not recurse forever.
  if (!found.insert(name).second) return;
  for (const auto& field : fields_of(types, name)) {
    const auto base = base_name(field["type"].get<std::string>());
    if (is_struct(types, base)) collect(types, base, found);
  }
}

std::string encode_one(const json& types, const std::string& name) {
  std::string out = name + "(";
  bool first = true;
  for (const auto& field : fields_of(types, name)) {
    if (!first) out += ',';
    first = false;
    out += field["type"].get<std::string>() + " " + field["name"].get<std::string>();
  }
  return out + ")";
}

std::string hex_bytes(const json& value, std::string_view type) {
  if (!value.is_string()) throw Eip712Error(fmt::format("{} value must be a hex text", type));
  try {
    return platform::crypto::hex_decode(value.get<std::string>());
  } catch (const std::exception& e) {
    throw Eip712Error(fmt::format("{} value: {}", type, e.what()));
  }
}

int256_t integer_of(const json& value, std::string_view type) {
  // Unsigned must be tested first: is_number_integer is also true for unsigned numbers, and
  // reading one above 2^63 - 1 as int64 would change its value.
  if (value.is_number_unsigned()) return int256_t(value.get<std::uint64_t>());
  if (value.is_number_integer()) return int256_t(value.get<std::int64_t>());
  if (value.is_string()) {
    const auto text = value.get<std::string>();
    try {
      if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return int256_t(u256_from_hex(text));
      return i256_from_dec(text);
    } catch (const IntError& e) {
      throw Eip712Error(fmt::format("{} value {}: {}", type, text, e.what()));
    }
  }
  throw Eip712Error(fmt::format("{} value must be an integer or an integer text", type));
}

// Gives the 32 bytes that stand for one field inside its struct. Arrays, structs, string and bytes
// are replaced by a keccak256 hash, while the remaining types become a padded word. Recursion
// follows the data as well as the type, so a self-referring type ends where the data ends, in an
// empty array for instance.
std::string encode_value(const json& types, const std::string& type, const json& value) {
  if (!type.empty() && type.back() == ']') {
    // The last bracket pair is the outermost dimension: "Person[][2]" splits into element
    // "Person[]" and length "2", so the value must hold two items, each an array of Person. An
    // empty length accepts any number of items.
    const auto open = type.rfind('[');
    const std::string element = type.substr(0, open);
    const std::string length = type.substr(open + 1, type.size() - open - 2);
    if (!value.is_array()) throw Eip712Error(fmt::format("{} value must be an array", type));
    if (!length.empty() && length != std::to_string(value.size()))
      throw Eip712Error(fmt::format("{} value has {} items", type, value.size()));
    std::string items;
    for (const auto& item : value) items += encode_value(types, element, item);
    // The items are joined without a count in front. An empty array therefore hashes the empty
    // string.
    return keccak256(items);
  }
  // Struct names are looked up before the built-in types, so an entry in `types` wins over a
  // built-in type of the same name.
  if (is_struct(types, type)) return hash_struct(types, type, value);
  if (type == "string") {
    if (!value.is_string()) throw Eip712Error("string value must be a text");
    return keccak256(value.get<std::string>());
  }
  if (type == "bytes") return keccak256(hex_bytes(value, type));
  if (type == "bool") {
    if (!value.is_boolean()) throw Eip712Error("bool value must be true or false");
    return to_word(uint256_t(value.get<bool>() ? 1 : 0));
  }
  if (type == "address") {
    if (!value.is_string()) throw Eip712Error("address value must be a text");
    try {
      return abi::encode_value(abi::Type::address(), Address::parse(value.get<std::string>()));
    } catch (const AddressError& e) {
      throw Eip712Error(fmt::format("address value: {}", e.what()));
    }
  }
  // Only AbiError is translated here. Eip712Error from hex_bytes or integer_of is a sibling class,
  // not a subclass, and passes through with its own message.
  try {
    const auto atomic = abi::Type::parse(type);
    using K = abi::Type::Kind;
    switch (atomic.kind()) {
      case K::FixedBytes: return abi::encode_value(atomic, abi::Value(hex_bytes(value, type)));
      case K::Uint:
      case K::Int: return abi::encode_value(atomic, abi::Value(integer_of(value, type)));
      // The ABI parser also accepts types such as tuples that have no encoding here; they fall
      // through to the unsupported-type error.
      default: break;
    }
  } catch (const abi::AbiError& e) {
    throw Eip712Error(fmt::format("{}: {}", type, e.what()));
  }
  throw Eip712Error(fmt::format("unsupported field type {}", type));
}

const json& member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw Eip712Error(fmt::format("typed data has no \"{}\"", key));
  return *it;
}

}  // namespace

std::string encode_type(const json& types, std::string_view primary) {
  std::set<std::string> found;
  collect(types, std::string(primary), found);
  // collect also adds the primary type itself. It is taken out because it must come first,
  // whatever its place in the sorted set, and must appear only once.
  found.erase(std::string(primary));
  std::string out = encode_one(types, std::string(primary));
  for (const auto& name : found) out += encode_one(types, name);
  return out;
}

std::string type_hash(const json& types, std::string_view primary) { return keccak256(encode_type(types, primary)); }

std::string hash_struct(const json& types, std::string_view primary, const json& data) {
  if (!data.is_object()) throw Eip712Error(fmt::format("{} value must be an object", primary));
  // The type hash leads, then one 32-byte word per field in declared order, so a struct of three
  // fields hashes 4 * 32 = 128 bytes. Reordering the fields in `types` changes the result.
  std::string encoded = type_hash(types, primary);
  for (const auto& field : fields_of(types, primary)) {
    const auto name = field["name"].get<std::string>();
    auto it = data.find(name);
    if (it == data.end()) throw Eip712Error(fmt::format("{} value has no field {}", primary, name));
    encoded += encode_value(types, field["type"].get<std::string>(), *it);
  }
  return keccak256(encoded);
}

std::string domain_separator(const json& typed_data) {
  const json& domain = member(typed_data, "domain");
  // A copy, because a missing EIP712Domain entry is added below and the caller's document must
  // stay as it was.
  json types = member(typed_data, "types");
  if (!types.is_object()) throw Eip712Error("typed data \"types\" must be an object");
  if (!types.contains("EIP712Domain")) {
    static const std::pair<const char*, const char*> kDomainFields[] = {
        {"name", "string"}, {"version", "string"}, {"chainId", "uint256"},
        {"verifyingContract", "address"}, {"salt", "bytes32"}};
    // A domain holding only name and chainId gets the type "EIP712Domain(string name,uint256
    // chainId)". The table fixes the order, whatever the order of the JSON keys.
    json fields = json::array();
    for (const auto& [name, type] : kDomainFields) {
      if (domain.contains(name)) fields.push_back({{"name", name}, {"type", type}});
    }
    types["EIP712Domain"] = std::move(fields);
  }
  return hash_struct(types, "EIP712Domain", domain);
}

std::string digest(std::string_view domain_separator, std::string_view struct_hash) {
  std::string buffer("\x19\x01", 2);
  buffer += domain_separator;
  buffer += struct_hash;
  return keccak256(buffer);
}

std::string digest(const json& typed_data) {
  const json& primary = member(typed_data, "primaryType");
  if (!primary.is_string()) throw Eip712Error("typed data \"primaryType\" must be a text");
  // Runs before the message is hashed, so it has already rejected a "types" that is not an object.
  const auto separator = domain_separator(typed_data);
  const auto message_hash =
      hash_struct(member(typed_data, "types"), primary.get<std::string>(), member(typed_data, "message"));
  return digest(separator, message_hash);
}

}  // namespace zavro::web3::eip712
