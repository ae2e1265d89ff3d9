#pragma once
// secp256k1 signatures in the Ethereum form (r, s, v with v = 27 or 28) and
// signer recovery, over the crypto layer.

#include <stdexcept>
#include <string>
#include <string_view>

#include "web3/evm_address.hpp"

namespace zavro::web3 {

struct SignatureError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct Signature {
  std::string r;  // 32 bytes
  std::string s;  // 32 bytes
  int v = 27;     // 27 or 28

  // r || s || v, 65 bytes; a v of 0 or 1 is read as 27 or 28. Throws
  // SignatureError for another length or v.
  static Signature from_bytes(std::string_view rsv);
  std::string bytes() const;
};

// Deterministic (RFC 6979) low-s signature of a 32-byte digest.
Signature sign_digest(std::string_view private_key32, std::string_view digest32);
// The address whose key made `sig` over `digest32`; throws on an unusable signature.
Address recover_signer(std::string_view digest32, const Signature& sig);
Address address_of_key(std::string_view private_key32);

}  // namespace zavro::web3
