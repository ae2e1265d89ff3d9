/*
 * Generates two self-signed P-256 roots in memory and issues server certificates from them,
 * keeping the results only as PEM text. The constructor creates each Authority, which makes its
 * key and then its root through make_cert; issue() runs the same function again with the root as
 * signer. OpenSSL objects live in owning pointers, and a failed step throws through fail(). The
 * roots' private keys are gone once construction ends, so further certificates have to be issued
 * inside the constructor.
 */
#include "fakes/test_ca.hpp"

#include <ctime>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zavro::fakes {

namespace {

// Turns an OpenSSL free function into a deleter type, so early throws release what was already
// allocated.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

// Reports the oldest error in OpenSSL's queue and removes it from there.
[[noreturn]] void fail(const char* what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  throw std::runtime_error(std::string("TestCa: ") + what + ": " + text);
}

// OpenSSL signals failure with 0 or a negative number, so both throw.
void check(int ok, const char* what) {
  if (ok <= 0) fail(what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The context lets "hash" read the certificate's public key and "keyid" the issuer's key
// identifier, so the key must be set before this runs. X509_add_ext stores a copy, which is why
// ext still frees its own.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext) fail("extension");
  check(X509_add_ext(cert, ext.get(), -1), "add extension");
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (and
// issued by `issuer`, or self-signed when it is null).
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               bool is_ca, const char* alt_names) {
  Cert cert(X509_new());
  if (!cert) fail("certificate");
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  check(X509_set_version(cert.get(), 2), "version");

  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "serial");
  // For example 0x9C becomes 0x1C, so the encoded integer needs no leading zero byte and fits in
  // 16 bytes.
  serial[0] &= 0x7F;  // positive
  std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) fail("serial");

  // Valid from an hour ago, so clock skew never makes it "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  check(X509_set_pubkey(cert.get(), key), "public key");

  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("ZAVRO Helix tests"), -1, -1,
                                   0),
        "subject");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0),
        "subject");
  // A root is its own signer, so its subject must be complete before it is copied as the issuer
  // name.
  X509* signer = issuer ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");

  // alt_names is read only for a leaf; a root may pass null.
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, alt_names);
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // "always" fails if the issuer has no subject key identifier, so roots must carry one too.
  if (issuer) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");

  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) fail("signing");
  return cert;
}

std::string to_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert), "certificate PEM");
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied before bio is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher leaves the key unencrypted, so no passphrase is needed to load it.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "key PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// key is declared before cert because the root's initializer signs with it.
struct Authority {
  Key key = make_key();
  Cert cert;
  explicit Authority(const char* name)
      : cert(make_cert(key.get(), name, nullptr, key.get(), true, nullptr)) {}

  CertKey issue(const char* common_name, const char* alt_names) const {
    auto leaf_key = make_key();
    auto leaf = make_cert(leaf_key.get(), common_name, cert.get(), key.get(), false, alt_names);
    return {to_pem(leaf.get()), to_pem(leaf_key.get())};
  }
};

}  // namespace

TestCa::TestCa() {
  Authority trusted("ZAVRO Helix test CA");
  Authority untrusted("ZAVRO Helix untrusted test CA");
  ca_pem_ = to_pem(trusted.cert.get());
  server_ = trusted.issue("127.0.0.1", "IP:127.0.0.1,DNS:localhost");
  // The trusted root signs this one, so only the host name can cause a refusal.
  wrong_host_ = trusted.issue("wrong.example", "DNS:wrong.example");
  untrusted_ca_pem_ = to_pem(untrusted.cert.get());
  untrusted_server_ = untrusted.issue("127.0.0.1", "IP:127.0.0.1,DNS:localhost");
}

const TestCa& TestCa::get() {
  static const TestCa instance;
  return instance;
}

}  // namespace zavro::fakes
