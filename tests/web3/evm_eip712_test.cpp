// EIP-712 against the EIP's "Mail" example, and the signature of it by the
// example's "cow" key.

#include "web3/evm_eip712.hpp"

#include <gtest/gtest.h>

#include "platform/crypto.hpp"
#include "web3/evm_sign.hpp"

namespace zavro::web3::eip712 {
namespace {

using nlohmann::json;
using platform::crypto::hex_decode;
using platform::crypto::hex_encode;

// Pins the typed-data hasher to known results, working upward from type text to type hash, domain
// separator, struct hash and final digest, then signs that digest and recovers the signer. mail()
// parses a fresh document on each call, so a test that edits its copy leaves the others untouched.
// The later tests use small one-struct schemas to show which spellings of a value hash alike and
// which inputs raise Eip712Error.
json mail() {
  return json::parse(R"({
    "types": {
      "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"},
                       {"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
      "Person": [{"name": "name", "type": "string"}, {"name": "wallet", "type": "address"}],
      "Mail": [{"name": "from", "type": "Person"}, {"name": "to", "type": "Person"},
               {"name": "contents", "type": "string"}]
    },
    "primaryType": "Mail",
    "domain": {"name": "Ether Mail", "version": "1", "chainId": 1,
               "verifyingContract": "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"},
    "message": {
      "from": {"name": "Cow", "wallet": "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
      "to": {"name": "Bob", "wallet": "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},
      "contents": "Hello, Bob!"
    }
  })");
}

TEST(Eip712Mail, EveryIntermediateHash) {
  const json td = mail();
  // The primary type comes first and the type it refers to follows, with Person listed once
  // although from and to both use it. A change in spacing or order here would change the type hash
  // and everything built on it.
  EXPECT_EQ(encode_type(td["types"], "Mail"), "Mail(Person from,Person to,string contents)Person(string name,address wallet)");
  EXPECT_EQ(hex_encode(type_hash(td["types"], "Mail")), "a0cedeb2dc280ba39b857546d74f5549c3a1d7bdc2dd96bf881f76108e23dac2");
  EXPECT_EQ(hex_encode(domain_separator(td)), "f2cee375fa42b42143804025fc449deafd50cc031ca257e0b194a650a912090f");
  EXPECT_EQ(hex_encode(hash_struct(td["types"], "Mail", td["message"])),
            "c52c0ee5d84264471806290a3f2c4cecfc5490626bf912d01f240d7a274b371e");
  // The digest is keccak256 over the bytes 0x19 0x01, the domain separator and the struct hash, so
  // a failure on this line alone points to that last joining step.
  EXPECT_EQ(hex_encode(digest(td)), "be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");
}

TEST(Eip712Mail, SignedByTheCowKeyAndRecovered) {
  const std::string cow = platform::crypto::keccak256("cow");
  EXPECT_EQ(address_of_key(cow).checksum(), "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826");
  const auto sig = sign_digest(cow, digest(mail()));
  EXPECT_EQ(sig.v, 28);
  // Fixed r and s can be expected because the signing nonce is derived from key and digest, not
  // drawn at random.
  EXPECT_EQ(hex_encode(sig.r), "4355c47d63924e8a72e509b65029052eb6c299d53a04e167c5775fd466751c9d");
  EXPECT_EQ(hex_encode(sig.s), "07299936d304c153f6443dfa05f40ff007d72911b6f72307f996231605b91562");
  EXPECT_EQ(recover_signer(digest(mail()), sig), address_of_key(cow));

  // The 65-byte wire form with v as 1 reads back as the same signature.
  std::string rsv = sig.bytes();
  rsv.back() = 1;
  EXPECT_EQ(Signature::from_bytes(rsv).v, 28);
  rsv.back() = 2;
  EXPECT_THROW(Signature::from_bytes(rsv), SignatureError);
  EXPECT_THROW(Signature::from_bytes(rsv.substr(1)), SignatureError);
}

TEST(Eip712, DomainFieldsWithoutADeclaredDomainType) {
  json td = mail();
  const auto declared = domain_separator(td);
  // json keeps object keys sorted, so chainId comes before name in the parsed domain. An equal
  // result therefore needs the fallback to list the fields in the standard's order, not in
  // iteration order.
  td["types"].erase("EIP712Domain");
  EXPECT_EQ(domain_separator(td), declared);
}

TEST(Eip712, IntegersAsNumbersOrTextsAndArrays) {
  const json types = json::parse(R"({"T": [{"name": "n", "type": "uint256"}, {"name": "xs", "type": "int8[]"},
                                          {"name": "b", "type": "bytes"}, {"name": "k", "type": "bytes2"}]})");
  const auto by_number = hash_struct(types, "T", json::parse(R"({"n": 255, "xs": [-1, 2], "b": "0x01", "k": "0xabcd"})"));
  EXPECT_EQ(hash_struct(types, "T", json::parse(R"({"n": "0xff", "xs": ["-1", "2"], "b": "0x01", "k": "0xabcd"})")),
            by_number);
  EXPECT_EQ(hash_struct(types, "T", json::parse(R"({"n": "255", "xs": [-1, 2], "b": "01", "k": "abcd"})")), by_number);
  EXPECT_NE(hash_struct(types, "T", json::parse(R"({"n": 254, "xs": [-1, 2], "b": "0x01", "k": "0xabcd"})")), by_number);
}

TEST(Eip712, RefusesIncompleteOrIllTypedData) {
  const json types = json::parse(R"({"T": [{"name": "a", "type": "address"}, {"name": "n", "type": "uint8"}]})");
  // In turn: n is missing, the address has 2 bytes instead of 20, 256 is one past the uint8
  // maximum, 1.5 is not whole, and the data is an array where a struct needs an object.
  for (const auto* data : {R"({"a": "0x00000000000000000000000000000000000000ff"})",
                           R"({"a": "0x00ff", "n": 1})",
                           R"({"a": "0x00000000000000000000000000000000000000ff", "n": 256})",
                           R"({"a": "0x00000000000000000000000000000000000000ff", "n": 1.5})",
                           R"([1, 2])"}) {
    EXPECT_THROW(hash_struct(types, "T", json::parse(data)), Eip712Error) << data;
  }
  EXPECT_THROW(hash_struct(types, "Missing", json::object()), Eip712Error);
  EXPECT_THROW(digest(json::object()), Eip712Error);
}

}  // namespace
}  // namespace zavro::web3::eip712
