// secp256k1 recoverable signatures and Ethereum addresses.

#include "platform/crypto.hpp"
#include "platform/crypto_detail.hpp"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

namespace zavro::platform::crypto {
namespace {

using detail::bytes_of;
using detail::check_size;

// One context for the process; signing and recovery only read it, so it is
// shared between threads. Randomising it blinds the key against timing and
// power side channels.
const secp256k1_context* context() {
  // The first caller initialises this while any others wait. If the lambda throws, the static
  // stays unset and the next call tries again; once it succeeds, the context is kept for the rest
  // of the process.
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (c == nullptr) throw CryptoError("secp256k1 context could not be created");
    const std::string seed = random_bytes(32);
    if (secp256k1_context_randomize(c, bytes_of(seed)) != 1) {
      // Nothing owns the new context yet, so it is destroyed by hand before the throw.
      secp256k1_context_destroy(c);
      throw CryptoError("secp256k1 context could not be randomised");
    }
    return c;
  }();
  return ctx;
}

// Accepts scalars from 1 to the group order less one. The length is checked first because the
// library reads 32 bytes from a bare pointer and cannot notice a short buffer.
void check_private_key(std::string_view private_key32) {
  check_size("secp256k1 private key", private_key32, 32);
  if (secp256k1_ec_seckey_verify(context(), bytes_of(private_key32)) != 1) {
    throw CryptoError("secp256k1 private key is out of range");
  }
}

// Gives x then y, 32 bytes each. The library writes 1 + 32 + 32 = 65 bytes, and skipping the first
// leaves the 64 that eth_address_from_public_key requires.
std::string serialize_uncompressed(const secp256k1_pubkey& pub) {
  unsigned char out[65];
  std::size_t len = sizeof out;
  secp256k1_ec_pubkey_serialize(context(), out, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  return std::string(reinterpret_cast<const char*>(out) + 1, 64);  // without the 0x04 tag
}

}  // namespace

// Signs the digest as given; nothing is hashed here, so the caller must pass the 32-byte hash of
// its message.
RecoverableSignature secp256k1_sign(std::string_view private_key32, std::string_view digest32) {
  check_private_key(private_key32);
  check_size("secp256k1 digest", digest32, 32);
  secp256k1_ecdsa_recoverable_signature sig;
  // A null nonce function selects RFC 6979; the result is always low-s.
  if (secp256k1_ecdsa_sign_recoverable(context(), &sig, bytes_of(digest32),
                                       bytes_of(private_key32), nullptr, nullptr) != 1) {
    throw CryptoError("secp256k1 signing failed");
  }
  unsigned char rs[64];
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), rs, &recid, &sig);
  RecoverableSignature out;
  out.r.assign(reinterpret_cast<const char*>(rs), 32);
  out.s.assign(reinterpret_cast<const char*>(rs) + 32, 32);
  // The bare recovery id, in the 0 to 3 range that secp256k1_recover takes back, with no 27 or
  // chain offset added.
  out.v = recid;
  return out;
}

std::string secp256k1_public_key(std::string_view private_key32) {
  check_private_key(private_key32);
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(context(), &pub, bytes_of(private_key32)) != 1) {
    throw CryptoError("secp256k1 public key could not be derived");
  }
  return serialize_uncompressed(pub);
}

std::string secp256k1_recover(std::string_view digest32, const RecoverableSignature& sig) {
  check_size("secp256k1 digest", digest32, 32);
  check_size("signature r", sig.r, 32);
  check_size("signature s", sig.s, 32);
  // The library treats an id outside this range as misuse of its interface, for which its default
  // handler aborts the process, so it must be refused before the parse.
  if (sig.v < 0 || sig.v > 3) {
    throw CryptoError(fmt::format("signature recovery id must be 0 to 3, got {}", sig.v));
  }
  const std::string rs = sig.r + sig.s;
  secp256k1_ecdsa_recoverable_signature parsed;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &parsed, bytes_of(rs),
                                                          sig.v) != 1) {
    throw CryptoError("invalid signature: r or s is out of range");
  }
  secp256k1_pubkey pub;
  // A different digest will usually still yield a key, just not the signer's. Success alone proves
  // nothing until the caller compares the key or address with the expected one.
  if (secp256k1_ecdsa_recover(context(), &pub, &parsed, bytes_of(digest32)) != 1) {
    throw CryptoError("no public key can be recovered from this signature");
  }
  return serialize_uncompressed(pub);
}

std::string eth_address_from_public_key(std::string_view public_key64) {
  check_size("uncompressed public key", public_key64, 64);
  // An address is the last 20 bytes of the 32-byte Keccak-256 hash, so the first 12 are dropped.
  return keccak256(public_key64).substr(12);
}

std::string eth_address_from_private_key(std::string_view private_key32) {
  return eth_address_from_public_key(secp256k1_public_key(private_key32));
}

std::string eth_recover_address(std::string_view digest32, const RecoverableSignature& sig) {
  return eth_address_from_public_key(secp256k1_recover(digest32, sig));
}

}  // namespace zavro::platform::crypto
