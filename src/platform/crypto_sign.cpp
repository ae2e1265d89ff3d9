// PEM keys, ES256 key loading and verification, Ed25519 and RSA-PSS.

#include "platform/crypto.hpp"
#include "platform/crypto_detail.hpp"

#include <climits>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace zavro::platform::crypto {
namespace {

using detail::bytes_of;
using detail::check_size;
using detail::fail;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
// Clears the number's memory before freeing it, because Bn holds the private scalar in
// es256_private_scalar.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct DecoderFree {
  void operator()(OSSL_DECODER_CTX* d) const { OSSL_DECODER_CTX_free(d); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Wipes a buffer that held a private scalar when it goes out of scope.
struct Scrubbed {
  std::string bytes;
  // The destructor body runs before the string releases its buffer, so the bytes are still there
  // to wipe. OPENSSL_cleanse is used because a plain memset just before a release may be optimised
  // away.
  ~Scrubbed() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The label of the first PEM block ("EC PRIVATE KEY", "PUBLIC KEY"...), which
// makes errors say what was given without quoting any of the key.
std::string pem_label(std::string_view pem) {
  constexpr std::string_view begin = "-----BEGIN ";
  const auto at = pem.find(begin);
  if (at == std::string_view::npos) return {};
  const auto start = at + begin.size();
  const auto end = pem.find("-----", start);
  // The label is quoted in error messages, so one longer than 40 characters counts as no label.
  // Both callers take an empty result to mean that no PEM block was found.
  if (end == std::string_view::npos || end - start > 40) return {};
  return std::string(pem.substr(start, end - start));
}

// The BIO reads the caller's text in place without copying it, so `pem` must outlive the returned
// object.
Bio memory_bio(std::string_view pem) {
  // BIO_new_mem_buf takes an int length and reads a negative one as "measure up to the
  // terminator", so a size that does not fit must not reach the cast.
  if (pem.size() > INT_MAX) throw CryptoError("PEM text is too large");
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) fail("out of memory reading a PEM key");
  return bio;
}

// Never let OpenSSL prompt on the terminal for a pass phrase.
int no_passphrase(char*, int, int, void*) { return -1; }

// Parses an unencrypted private key of whatever type OpenSSL supports; callers check the type
// themselves. The label tests come before parsing so that a wrong kind of PEM gets a precise
// message. Only the first block's label is looked at.
Pkey load_private(std::string_view pem) {
  const std::string label = pem_label(pem);
  if (label.empty()) {
    throw CryptoError("invalid private key PEM: no \"-----BEGIN ...-----\" line found");
  }
  if (label.find("PRIVATE KEY") == std::string::npos) {
    throw CryptoError(fmt::format("expected a private key PEM, got a \"{}\" block", label));
  }
  // There are two encrypted forms: PKCS#8 says so in its label, while the traditional form keeps a
  // label such as "EC PRIVATE KEY" and says so in a header line below it.
  if (label == "ENCRYPTED PRIVATE KEY" || pem.find("Proc-Type: 4,ENCRYPTED") != pem.npos) {
    throw CryptoError("encrypted private key PEM is not supported; export it without a pass phrase");
  }
  Bio bio = memory_bio(pem);
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
  if (!key) {
    fail(fmt::format("invalid private key PEM: the \"{}\" block is damaged or of an unsupported "
                     "key type",
                     label));
  }
  return key;
}

Pkey load_public(std::string_view pem) {
  const std::string label = pem_label(pem);
  if (label.empty()) {
    throw CryptoError("invalid public key PEM: no \"-----BEGIN ...-----\" line found");
  }
  if (label.find("PUBLIC KEY") == std::string::npos) {
    throw CryptoError(fmt::format("expected a public key PEM, got a \"{}\" block", label));
  }
  // The decoder reads both SubjectPublicKeyInfo ("PUBLIC KEY") and the
  // PKCS#1 "RSA PUBLIC KEY" form.
  EVP_PKEY* raw = nullptr;
  // The decoder context keeps the address of `raw` and stores the key there. The empty key type
  // lets it accept whichever algorithm it finds, so callers check the type afterwards.
  std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> dec(OSSL_DECODER_CTX_new_for_pkey(
      &raw, "PEM", nullptr, nullptr, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  const unsigned char* data = bytes_of(pem);
  std::size_t len = pem.size();
  if (!dec || OSSL_DECODER_from_data(dec.get(), &data, &len) != 1 || raw == nullptr) {
    // fail() does not return, so a key that was already stored must be released here; freeing null
    // does nothing.
    EVP_PKEY_free(raw);
    fail(fmt::format("invalid public key PEM: the \"{}\" block is damaged or of an unsupported "
                     "key type",
                     label));
  }
  return Pkey(raw);
}

std::string type_name(const EVP_PKEY* key) {
  const char* name = EVP_PKEY_get0_type_name(key);
  return name != nullptr ? name : "unknown";
}

// An EC key alone is not enough, since ES256 is tied to one curve and the rest of the ES256 code
// assumes 32-byte scalars and coordinates.
void require_p256(const EVP_PKEY* key) {
  if (!EVP_PKEY_is_a(key, "EC")) {
    throw CryptoError(fmt::format("ES256 needs a P-256 EC key, not {}", type_name(key)));
  }
  char group[64] = {};
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     nullptr) != 1) {
    fail("ES256 needs a P-256 EC key, and the key's curve could not be read");
  }
  // OpenSSL reports P-256 under this name, even where a key's maker called the curve secp256r1.
  if (std::string_view(group) != "prime256v1") {
    throw CryptoError(fmt::format("ES256 needs a P-256 EC key, not curve {}", group));
  }
}

// One EVP sign or verify over the whole message. `setup` adjusts the key
// context (padding for RSA-PSS). Ed25519 takes no digest.
template <typename Setup>
std::string evp_sign(EVP_PKEY* key, const EVP_MD* md, std::string_view message, Setup setup,
                     std::string_view what) {
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  // The init call creates `pctx`, so `setup` can run only after it. The digest context owns
  // `pctx`, which is why it is never freed here.
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) != 1 || !setup(pctx)) {
    fail(fmt::format("{} signing could not start", what));
  }
  // The first call, with no output buffer, only asks for the largest signature size. The second
  // signs and sets `len` to the bytes written, to which the string is then cut.
  std::size_t len = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &len, bytes_of(message), message.size()) != 1) {
    fail(fmt::format("{} signing failed", what));
  }
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     bytes_of(message), message.size()) != 1) {
    fail(fmt::format("{} signing failed", what));
  }
  sig.resize(len);
  return sig;
}

// Returns false for a signature that does not match and throws only when verification cannot
// start, for example when `setup` refuses the key. The digest and setup must be the same as for
// signing.
template <typename Setup>
bool evp_verify(EVP_PKEY* key, const EVP_MD* md, std::string_view message,
                std::string_view signature, Setup setup, std::string_view what) {
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) != 1 || !setup(pctx)) {
    fail(fmt::format("{} verification could not start", what));
  }
  const int rc = EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(),
                                  bytes_of(message), message.size());
  ERR_clear_error();  // a bad signature leaves an entry behind
  // A mismatch gives 0 and a malformed signature may give a negative code; both count as not
  // verified.
  return rc == 1;
}

constexpr auto no_setup = [](EVP_PKEY_CTX*) { return true; };

// The padding mode goes first because the salt length can be set only once PSS is chosen. The salt
// is 32 bytes, as long as a SHA-256 digest. Signing and verifying share this setup, so changing it
// makes earlier signatures fail to verify.
constexpr auto pss_setup = [](EVP_PKEY_CTX* pctx) {
  return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, detail::sha256_md()) == 1;
};

void require_rsa(const EVP_PKEY* key) {
  if (!EVP_PKEY_is_a(key, "RSA")) {
    throw CryptoError(fmt::format("RSA-PSS needs an RSA key, not {}", type_name(key)));
  }
}

// For Ed25519, OpenSSL's raw private key is the 32-byte seed itself, so no expansion is needed
// here.
Pkey ed25519_private(std::string_view seed32) {
  check_size("Ed25519 seed", seed32, 32);
  Pkey key(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, bytes_of(seed32), 32));
  if (!key) fail("Ed25519 key could not be made from the seed");
  return key;
}

}  // namespace

std::string es256_sign(std::string_view private_key_pem, std::string_view message) {
  // OpenSSL only reads the PEM; the signature is made by es256_sign_raw from the bare scalar,
  // which is wiped when this function returns or throws.
  const Scrubbed scalar{es256_private_scalar(private_key_pem)};
  return es256_sign_raw(scalar.bytes, message);
}

// Returns the scalar as 32 big-endian bytes. The local copy is wiped, but the returned string is
// the caller's to wipe, as es256_sign does with Scrubbed.
std::string es256_private_scalar(std::string_view private_key_pem) {
  const Pkey key = load_private(private_key_pem);
  require_p256(key.get());
  BIGNUM* raw = nullptr;
  // With `raw` null, OpenSSL allocates the number and the caller owns it, so it goes straight into
  // Bn.
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    fail("ES256: the private scalar could not be read from the key");
  }
  const Bn scalar(raw);
  Scrubbed bytes{std::string(32, '\0')};
  // Pads on the left with zeros, so a scalar whose top byte is zero still fills 32 bytes, as
  // es256_sign_raw requires.
  if (BN_bn2binpad(scalar.get(), reinterpret_cast<unsigned char*>(bytes.bytes.data()), 32) != 32) {
    fail("ES256: the private scalar does not fit 32 bytes");
  }
  return bytes.bytes;
}

// Takes r and s as 32 raw bytes each and re-encodes them as DER, the form OpenSSL verifies. A bad
// key throws, even when the signature is malformed too; a signature of the wrong length is simply
// false.
bool es256_verify(std::string_view public_key_pem, std::string_view message,
                  std::string_view signature_rs) {
  const Pkey key = load_public(public_key_pem);
  require_p256(key.get());
  if (signature_rs.size() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(bytes_of(signature_rs), 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes_of(signature_rs.substr(32)), 32, nullptr);
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. Until then all three are separate and
  // are freed one by one; afterwards freeing `sig` frees the numbers too.
  if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
    ECDSA_SIG_free(sig);
    BN_free(r);
    BN_free(s);
    fail("ES256: out of memory");
  }
  // A null pointer makes the encoder allocate the buffer, which must go back through OPENSSL_free
  // once copied.
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  if (der_len <= 0) fail("ES256: the signature could not be encoded");
  const std::string der_sig(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_len));
  OPENSSL_free(der);
  return evp_verify(key.get(), detail::sha256_md(), message, der_sig, no_setup, "ES256");
}

std::string ed25519_sign(std::string_view seed32, std::string_view message) {
  const Pkey key = ed25519_private(seed32);
  // Ed25519 hashes the message inside the scheme, so the digest must be null; OpenSSL refuses to
  // start with one.
  return evp_sign(key.get(), nullptr, message, no_setup, "Ed25519");
}

std::string ed25519_public_key(std::string_view seed32) {
  const Pkey key = ed25519_private(seed32);
  std::string pub(32, '\0');
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) !=
          1 ||
      len != 32) {
    fail("Ed25519 public key could not be derived");
  }
  return pub;
}

// A key of the wrong length throws as a caller's mistake, while a signature of the wrong length is
// an ordinary false.
bool ed25519_verify(std::string_view public_key32, std::string_view message,
                    std::string_view signature64) {
  check_size("Ed25519 public key", public_key32, 32);
  if (signature64.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, bytes_of(public_key32), 32));
  if (!key) fail("Ed25519 public key is invalid");
  return evp_verify(key.get(), nullptr, message, signature64, no_setup, "Ed25519");
}

// The seed returned is what ed25519_sign and ed25519_public_key take, so a PEM key needs parsing
// only once. The caller holds the secret bytes from then on.
std::string ed25519_seed_from_pem(std::string_view pem) {
  const Pkey key = load_private(pem);
  if (!EVP_PKEY_is_a(key.get(), "ED25519")) {
    throw CryptoError(
        fmt::format("expected an Ed25519 private key, not {}", type_name(key.get())));
  }
  std::string seed(32, '\0');
  std::size_t len = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()),
                                   &len) != 1 ||
      len != 32) {
    fail("Ed25519 seed could not be read from the key");
  }
  return seed;
}

// Parses the PEM on every call; RsaPssKey gives the same kind of signature from a key parsed once.
std::string rsa_pss_sha256_sign(std::string_view private_key_pem, std::string_view message) {
  const Pkey key = load_private(private_key_pem);
  require_rsa(key.get());
  return evp_sign(key.get(), detail::sha256_md(), message, pss_setup, "RSA-PSS");
}

bool rsa_pss_sha256_verify(std::string_view public_key_pem, std::string_view message,
                           std::string_view signature) {
  const Pkey key = load_public(public_key_pem);
  require_rsa(key.get());
  return evp_verify(key.get(), detail::sha256_md(), message, signature, pss_setup, "RSA-PSS");
}

std::string public_key_pem_from_private(std::string_view private_key_pem) {
  const Pkey key = load_private(private_key_pem);
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PUBKEY(out.get(), key.get()) != 1) {
    fail("the public key PEM could not be written");
  }
  char* data = nullptr;
  // `data` points into the BIO's own buffer, which has no terminator, so the text is copied by
  // length before `out` is destroyed.
  const long len = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

// Defined here so that the OpenSSL key type stays within this source file.
struct RsaPssKey::Key {
  Pkey pkey;
};

RsaPssKey RsaPssKey::from_pem(std::string_view private_key_pem) {
  Pkey key = load_private(private_key_pem);
  require_rsa(key.get());
  // The key type was checked above, so sign() does not check again. The key is held as const
  // through a shared pointer and freed with its last holder.
  return RsaPssKey(std::make_shared<const Key>(Key{std::move(key)}));
}

std::string RsaPssKey::sign(std::string_view message) const {
  return evp_sign(key_->pkey.get(), detail::sha256_md(), message, pss_setup, "RSA-PSS");
}

// True only if load_private accepts the text, so an encrypted key or a public one gives false.
// Exceptions other than CryptoError still reach the caller.
bool is_private_key_pem(std::string_view pem) {
  try {
    load_private(pem);
    return true;
  } catch (const CryptoError&) {
    return false;
  }
}

}  // namespace zavro::platform::crypto
