#pragma once
// Every hash, MAC, signature and encoding the program uses. Bytes go in as
// std::string_view and raw bytes come out as std::string; a failure throws
// CryptoError with a message that says what was wrong.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zavro::platform::crypto {

struct CryptoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Digests and MACs (raw bytes out).
std::string hmac_sha256(std::string_view key, std::string_view data);
std::string hmac_sha384(std::string_view key, std::string_view data);
std::string hmac_sha512(std::string_view key, std::string_view data);
std::string sha256(std::string_view data);
std::string sha512(std::string_view data);
std::string keccak256(std::string_view data);
// CRC-32 with the IEEE polynomial, as zlib's crc32() gives it: a check sum,
// not a digest (venues sign their book state with it).
std::uint32_t crc32(std::string_view data);
// The same by tables alone, what crc32() does where the processor cannot
// multiply without carries (and for short inputs).
std::uint32_t crc32_by_tables(std::string_view data);
// A piece of a text whose CRC-32 is taken whole: the register after its
// bytes from an empty one, with neither inversion (crc32_piece()), and its
// length. Pieces kept apart are joined without their bytes: a venue's book
// check over levels that mostly stay as they were is a sum of products.
struct Crc32Piece {
  std::uint32_t crc;
  std::uint32_t size;
};
std::uint32_t crc32_piece(std::string_view data);
// The pieces laid end to end, in order, as one piece (its size is the
// sizes' sum, which must fit).
Crc32Piece crc32_joined_piece(std::span<const Crc32Piece> pieces);
// crc32() of the pieces' bytes laid end to end, in order.
std::uint32_t crc32_join(std::span<const Crc32Piece> pieces);
// The same without carry-less multiplication, what crc32_join() does where
// the processor has none.
std::uint32_t crc32_join_portable(std::span<const Crc32Piece> pieces);

// Encodings. The base64 decoders accept only the canonical text (no white
// space, no stray "=", zero unused bits); error messages give positions,
// never the text, since it is often a secret.
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);      // padding required
std::string base64url_encode(std::string_view bytes);  // no padding
std::string base64url_decode(std::string_view text);   // padding optional
std::string hex_encode(std::string_view bytes);        // lower case
std::string hex_decode(std::string_view text);         // optional "0x"

// Cryptographically secure random bytes.
std::string random_bytes(std::size_t n);

// The verify functions below return false for a signature that does not
// match (wrong length included) and throw CryptoError for an unusable key.

// P-256 (ES256): deterministic RFC 6979 nonce over SHA-256 of `message`,
// raw r||s (64 bytes). The key is a PEM private key (SEC1 or PKCS#8).
std::string es256_sign(std::string_view private_key_pem, std::string_view message);
bool es256_verify(std::string_view public_key_pem, std::string_view message,
                  std::string_view signature_rs);
// The same from a raw 32-byte private scalar.
std::string es256_sign_raw(std::string_view private_key32, std::string_view message);
// The 32-byte private scalar of a P-256 PEM private key (SEC1 or PKCS#8),
// for callers that sign often and would otherwise parse the PEM each time.
std::string es256_private_scalar(std::string_view private_key_pem);

// Ed25519 from a 32-byte seed; signatures are 64 bytes.
std::string ed25519_sign(std::string_view seed32, std::string_view message);
std::string ed25519_public_key(std::string_view seed32);  // 32 bytes
bool ed25519_verify(std::string_view public_key32, std::string_view message,
                    std::string_view signature64);
// Reads an Ed25519 private key in PEM (PKCS#8) and returns its 32-byte seed.
std::string ed25519_seed_from_pem(std::string_view pem);

// RSA-PSS with SHA-256, MGF1-SHA-256 and a 32-byte salt; the key is PEM in
// PKCS#8 ("BEGIN PRIVATE KEY") or PKCS#1 ("BEGIN RSA PRIVATE KEY").
std::string rsa_pss_sha256_sign(std::string_view private_key_pem, std::string_view message);
bool rsa_pss_sha256_verify(std::string_view public_key_pem, std::string_view message,
                           std::string_view signature);

// An RSA private key read once from PEM (PKCS#8 or PKCS#1) for callers that
// sign every request: the PEM is not parsed again per signature. Copies
// share the key; signing from several threads at once is safe.
class RsaPssKey {
 public:
  // Throws CryptoError when the text is no RSA private key.
  static RsaPssKey from_pem(std::string_view private_key_pem);
  // RSA-PSS over SHA-256 of `message` as rsa_pss_sha256_sign does; throws
  // CryptoError when the key cannot sign (too small for the salt).
  std::string sign(std::string_view message) const;

  struct Key;

 private:
  explicit RsaPssKey(std::shared_ptr<const Key> key) : key_(std::move(key)) {}
  std::shared_ptr<const Key> key_;
};

// secp256k1 recoverable signatures over a 32-byte digest (RFC 6979 nonce).
struct RecoverableSignature {
  std::string r;  // 32 bytes
  std::string s;  // 32 bytes, low-s form
  int v = 0;      // recovery id, 0 or 1
};
RecoverableSignature secp256k1_sign(std::string_view private_key32, std::string_view digest32);
// Uncompressed public key without the 0x04 prefix (64 bytes).
std::string secp256k1_public_key(std::string_view private_key32);
std::string secp256k1_recover(std::string_view digest32, const RecoverableSignature& sig);
// Ethereum address (20 raw bytes) of a 64-byte public key: last 20 bytes of its Keccak-256.
std::string eth_address_from_public_key(std::string_view public_key64);
std::string eth_address_from_private_key(std::string_view private_key32);
std::string eth_recover_address(std::string_view digest32, const RecoverableSignature& sig);

// PEM helpers: the public key PEM of a private key PEM (any supported type),
// and a check that a text is a loadable private key.
std::string public_key_pem_from_private(std::string_view private_key_pem);
bool is_private_key_pem(std::string_view pem);

}  // namespace zavro::platform::crypto
