#pragma once
// EIP-712 typed-data hashing over the JSON form that wallets sign with
// "eth_signTypedData_v4":
//   {"types": {"EIP712Domain": [...], "Mail": [{"name": "from", "type": "Person"}, ...]},
//    "primaryType": "Mail", "domain": {...}, "message": {...}}
// Hashes are 32 raw bytes.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zavro::web3::eip712 {

struct Eip712Error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// "Mail(Person from,Person to,string contents)Person(string name,address wallet)":
// the primary type, then every struct it refers to, sorted by name.
std::string encode_type(const nlohmann::json& types, std::string_view primary);
std::string type_hash(const nlohmann::json& types, std::string_view primary);
// keccak256(typeHash || encodeData(data)). Integers may be JSON numbers or
// decimal or "0x" hex texts; bytes are "0x" hex texts; every field of the
// type must be present.
std::string hash_struct(const nlohmann::json& types, std::string_view primary, const nlohmann::json& data);
// hash_struct of "EIP712Domain" over typed_data["domain"]. Without an
// "EIP712Domain" entry in "types", the fields are those present among name,
// version, chainId, verifyingContract and salt, in that order.
std::string domain_separator(const nlohmann::json& typed_data);
// keccak256(0x19 0x01 || domain separator || struct hash).
std::string digest(std::string_view domain_separator, std::string_view struct_hash);
// The digest a wallet signs for the whole typed data.
std::string digest(const nlohmann::json& typed_data);

}  // namespace zavro::web3::eip712
