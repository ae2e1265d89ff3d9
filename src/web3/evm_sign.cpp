/*
 * Converts secp256k1 signatures between their 65-byte form and r, s and v, and signs and recovers
 * through the platform crypto layer. That layer counts v from 0 while Signature holds 27 or 28, so
 * sign_digest adds 27 and recover_signer takes it off again.
 */
#include "web3/evm_sign.hpp"

#include <fmt/format.h>

#include "platform/crypto.hpp"

namespace zavro::web3 {

namespace crypto = platform::crypto;

Signature Signature::from_bytes(std::string_view rsv) {
  if (rsv.size() != 65) throw SignatureError(fmt::format("a signature is 65 bytes, got {}", rsv.size()));
  int v = static_cast<unsigned char>(rsv[64]);
  if (v == 0 || v == 1) v += 27;
  if (v != 27 && v != 28) throw SignatureError(fmt::format("signature v must be 0, 1, 27 or 28, got {}", v));
  return Signature{std::string(rsv.substr(0, 32)), std::string(rsv.substr(32, 32)), v};
}

std::string Signature::bytes() const { return r + s + static_cast<char>(v); }

Signature sign_digest(std::string_view private_key32, std::string_view digest32) {
  const auto sig = crypto::secp256k1_sign(private_key32, digest32);
  return Signature{sig.r, sig.s, 27 + sig.v};
}

Address recover_signer(std::string_view digest32, const Signature& sig) {
  // Signature is a plain struct whose v can be set freely, so it is checked before 27 is
  // subtracted.
  if (sig.v != 27 && sig.v != 28) throw SignatureError(fmt::format("signature v must be 27 or 28, got {}", sig.v));
  return Address::from_bytes(crypto::eth_recover_address(digest32, {sig.r, sig.s, sig.v - 27}));
}

Address address_of_key(std::string_view private_key32) {
  return Address::from_bytes(crypto::eth_address_from_private_key(private_key32));
}

}  // namespace zavro::web3
