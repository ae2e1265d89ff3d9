// Deterministic P-256 ECDSA (RFC 6979), which OpenSSL 3.0 does not offer.

// GCC 12 reports false bounds warnings inside libstdc++ for the algorithm
// name that Crypto++ builds in this scheme's header.
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"

#include "platform/crypto.hpp"
#include "platform/crypto_detail.hpp"

#include <mutex>

#include <cryptopp/eccrypto.h>
#include <cryptopp/integer.h>
#include <cryptopp/oids.h>
#include <cryptopp/sha.h>

namespace zavro::platform::crypto {
namespace {

using P256 = CryptoPP::ECDSA_RFC6979<CryptoPP::ECP, CryptoPP::SHA256>;

// Building the curve from its OID is costly, so it is built once and copied
// into each key; it is only read, under the lock below.
const CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP>& p256() {
  static const CryptoPP::DL_GroupParameters_EC<CryptoPP::ECP> group(CryptoPP::ASN1::secp256r1());
  return group;
}

// Every RFC 6979 signer of a scheme uses one process-wide algorithm object
// whose HMAC is mutable state, so two signings at once corrupt each other's
// nonce (a wrong signature, and a nonce leak risk). One at a time.
std::mutex signing_lock;

}  // namespace

std::string es256_sign_raw(std::string_view private_key32, std::string_view message) {
  detail::check_size("P-256 private key", private_key32, 32);
  const std::lock_guard lock(signing_lock);
  const CryptoPP::Integer x(reinterpret_cast<const CryptoPP::byte*>(private_key32.data()), 32);
  if (x.IsZero() || x >= p256().GetSubgroupOrder()) {
    throw CryptoError("P-256 private key is out of range");
  }
  P256::PrivateKey key;
  key.Initialize(p256(), x);
  const P256::Signer signer(key);
  std::string sig(signer.MaxSignatureLength(), '\0');
  // The nonce comes from RFC 6979, so the generator is never drawn on.
  const std::size_t n =
      signer.SignMessage(CryptoPP::NullRNG(), reinterpret_cast<const CryptoPP::byte*>(message.data()),
                         message.size(), reinterpret_cast<CryptoPP::byte*>(sig.data()));
  sig.resize(n);  // raw r||s, 32 bytes each
  return sig;
}

}  // namespace zavro::platform::crypto
