// Signatures and PEM keys: published vectors where they exist, otherwise
// round trips checked against OpenSSL directly.

#include "platform/crypto.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace zavro::platform::crypto {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string unhex(std::string_view text) { return hex_decode(text); }

// A PEM block around DER bytes, 64 characters a line.
std::string pem(std::string_view label, std::string_view der) {
  const std::string body = base64_encode(der);
  std::string out = fmt::format("-----BEGIN {}-----\n", label);
  for (std::size_t i = 0; i < body.size(); i += 64) out += body.substr(i, 64) + "\n";
  out += fmt::format("-----END {}-----\n", label);
  return out;
}

// The last bytes of a SubjectPublicKeyInfo are the raw key.
std::string spki_tail(std::string_view public_pem, std::size_t n) {
  std::string body;
  std::string_view rest = public_pem;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    if (!line.starts_with("-----")) body += line;
    rest = eol == rest.npos ? std::string_view{} : rest.substr(eol + 1);
  }
  const std::string der = base64_decode(body);
  return der.substr(der.size() - n);
}

// RFC 6979 appendix A.2.5: the P-256 key.
const std::string kP256Scalar =
    unhex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
const char* kP256Ux = "60fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6";
const char* kP256Uy = "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";

// SEC1 ECPrivateKey without its optional public key, and the same scalar in
// PKCS#8.
std::string p256_sec1_pem() {
  return pem("EC PRIVATE KEY",
             unhex("30310201010420") + kP256Scalar + unhex("a00a06082a8648ce3d030107"));
}
std::string p256_pkcs8_pem() {
  return pem("PRIVATE KEY", unhex("3041020100301306072a8648ce3d020106082a8648ce3d030107"
                                  "042730250201010420") +
                                kP256Scalar);
}

// x(k*G) mod n, computed with OpenSSL, to tie a published nonce to r.
std::string p256_r_of_nonce(std::string_view k) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* point = EC_POINT_new(group);
  BIGNUM* kk = BN_bin2bn(reinterpret_cast<const unsigned char*>(k.data()),
                         static_cast<int>(k.size()), nullptr);
  BIGNUM* x = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  EC_POINT_mul(group, point, kk, nullptr, nullptr, ctx);
  EC_POINT_get_affine_coordinates(group, point, x, nullptr, ctx);
  BN_nnmod(x, x, EC_GROUP_get0_order(group), ctx);
  std::string out(32, '\0');
  BN_bn2binpad(x, reinterpret_cast<unsigned char*>(out.data()), 32);
  BN_CTX_free(ctx);
  BN_free(x);
  BN_free(kk);
  EC_POINT_free(point);
  EC_GROUP_free(group);
  return out;
}

struct Rfc6979Case {
  const char* message;
  const char* k;
  const char* r;
  const char* s;
};

TEST(Es256, Rfc6979AppendixA25) {
  const Rfc6979Case cases[] = {
      {"sample", "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60",
       "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test", "d16b6ae827f17175e040871a1c7ec3500192c4c92677336ec2537acaee0008e0",
       "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(hex_encode(p256_r_of_nonce(unhex(c.k))), c.r);  // the nonce gives this r
    const std::string expected = std::string(c.r) + c.s;
    EXPECT_EQ(hex_encode(es256_sign_raw(kP256Scalar, c.message)), expected);
    EXPECT_EQ(hex_encode(es256_sign(p256_sec1_pem(), c.message)), expected);
    EXPECT_EQ(hex_encode(es256_sign(p256_pkcs8_pem(), c.message)), expected);
  }
}

// The signers share process-wide state (Crypto++'s RFC 6979 algorithm object,
// the secp256k1 context, the HMAC template), which must not be corrupted by
// concurrent use.
TEST(Signing, SameResultsFromManyThreads) {
  const std::string es256 = es256_sign_raw(kP256Scalar, "sample");
  const std::string k1_key(32, '\x46');
  const std::string digest(32, '\x07');
  const std::string k1 = secp256k1_sign(k1_key, digest).s;
  const std::string mac = hmac_sha256("key", "data");
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (es256_sign_raw(kP256Scalar, "sample") != es256) ++mismatches;
        if (secp256k1_sign(k1_key, digest).s != k1) ++mismatches;
        if (hmac_sha256("key", "data") != mac) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Es256, VerifiesOwnSignaturesOnly) {
  const std::string public_pem = public_key_pem_from_private(p256_sec1_pem());
  EXPECT_THAT(public_pem, StartsWith("-----BEGIN PUBLIC KEY-----\n"));
  EXPECT_EQ(hex_encode(spki_tail(public_pem, 64)), std::string(kP256Ux) + kP256Uy);

  const std::string sig = es256_sign(p256_pkcs8_pem(), "payload");
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(es256_verify(public_pem, "payload", sig));
  EXPECT_FALSE(es256_verify(public_pem, "payloaD", sig));
  std::string flipped = sig;
  flipped[40] ^= 1;
  EXPECT_FALSE(es256_verify(public_pem, "payload", flipped));
  EXPECT_FALSE(es256_verify(public_pem, "payload", sig.substr(0, 63)));
  EXPECT_FALSE(es256_verify(public_pem, "payload", std::string(64, '\0')));
}

TEST(Es256, RejectsUnusableKeys) {
  // The same scalar on secp256k1 (OID 1.3.132.0.10).
  const std::string k1_pem =
      pem("EC PRIVATE KEY", unhex("302e0201010420") + kP256Scalar + unhex("a00706052b8104000a"));
  const std::string ed_pem =
      pem("PRIVATE KEY", unhex("302e020100300506032b657004220420") + std::string(32, '\x01'));
  struct Bad {
    std::string scalar_or_pem;
    bool raw;
    const char* message;
  };
  const Bad cases[] = {
      {k1_pem, false, "ES256 needs a P-256 EC key, not curve secp256k1"},
      {ed_pem, false, "ES256 needs a P-256 EC key, not ED25519"},
      {std::string(32, '\0'), true, "P-256 private key is out of range"},
      {std::string(32, '\xff'), true, "P-256 private key is out of range"},
      {std::string(31, '\x01'), true, "P-256 private key must be 32 bytes, got 31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.raw ? es256_sign_raw(c.scalar_or_pem, "m") : es256_sign(c.scalar_or_pem, "m");
      ADD_FAILURE() << "accepted";
    } catch (const CryptoError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

// RFC 8032 section 7.1, TEST 1 (empty message).
const std::string kEdSeed =
    unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const char* kEdPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const char* kEdSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
    "f9b46bd25bf5f0595bbe24655141438e7a100b";

TEST(Ed25519, Rfc8032Test1) {
  EXPECT_EQ(hex_encode(ed25519_public_key(kEdSeed)), kEdPublic);
  EXPECT_EQ(hex_encode(ed25519_sign(kEdSeed, "")), kEdSignature);
  EXPECT_TRUE(ed25519_verify(unhex(kEdPublic), "", unhex(kEdSignature)));
}

TEST(Ed25519, VerifyRefusesAlteredInput) {
  const std::string pub = unhex(kEdPublic);
  const std::string sig = ed25519_sign(kEdSeed, "order");
  EXPECT_TRUE(ed25519_verify(pub, "order", sig));
  EXPECT_FALSE(ed25519_verify(pub, "orders", sig));
  std::string flipped = sig;
  flipped[0] ^= 0x80;
  EXPECT_FALSE(ed25519_verify(pub, "order", flipped));
  EXPECT_FALSE(ed25519_verify(pub, "order", sig.substr(0, 63)));
  EXPECT_FALSE(ed25519_verify(ed25519_public_key(std::string(32, '\x02')), "order", sig));
}

TEST(Ed25519, SizesAreChecked) {
  EXPECT_THROW(ed25519_sign(kEdSeed.substr(1), "m"), CryptoError);
  try {
    ed25519_public_key(kEdSeed + "x");
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_STREQ(e.what(), "Ed25519 seed must be 32 bytes, got 33");
  }
  EXPECT_THROW(ed25519_verify(unhex(kEdPublic).substr(1), "", unhex(kEdSignature)), CryptoError);
}

TEST(Ed25519, SeedAndPublicKeyFromPem) {
  const std::string key_pem = pem("PRIVATE KEY", unhex("302e020100300506032b657004220420") + kEdSeed);
  EXPECT_TRUE(is_private_key_pem(key_pem));
  EXPECT_EQ(ed25519_seed_from_pem(key_pem), kEdSeed);
  EXPECT_EQ(hex_encode(spki_tail(public_key_pem_from_private(key_pem), 32)), kEdPublic);
  try {
    ed25519_seed_from_pem(p256_pkcs8_pem());
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_STREQ(e.what(), "expected an Ed25519 private key, not EC");
  }
}

// secp256k1 with the key of the EIP-155 example transaction.
const std::string kK1Key =
    unhex("4646464646464646464646464646464646464646464646464646464646464646");
const char* kK1Address = "9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f";

TEST(Secp256k1, KnownKeyAddressAndSignature) {
  EXPECT_EQ(hex_encode(eth_address_from_private_key(kK1Key)), kK1Address);
  EXPECT_EQ(hex_encode(eth_address_from_public_key(secp256k1_public_key(kK1Key))), kK1Address);

  // The EIP-155 example's signing hash; its published v = 37 is recovery id 0
  // on chain 1.
  const std::string digest =
      unhex("daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  const RecoverableSignature sig = secp256k1_sign(kK1Key, digest);
  EXPECT_EQ(hex_encode(sig.r), "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276");
  EXPECT_EQ(hex_encode(sig.s), "67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83");
  EXPECT_EQ(sig.v, 0);
  EXPECT_EQ(hex_encode(eth_recover_address(digest, sig)), kK1Address);
  EXPECT_EQ(secp256k1_recover(digest, sig), secp256k1_public_key(kK1Key));
}

TEST(Secp256k1, RoundTripsAreLowSAndRecoverOnlyTheSigner) {
  // n / 2: every s at or below it is the low form.
  const std::string half_order =
      unhex("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0");
  bool saw_v[2] = {false, false};
  for (int i = 0; i < 16; ++i) {
    const std::string digest = keccak256(fmt::format("message {}", i));
    const RecoverableSignature sig = secp256k1_sign(kK1Key, digest);
    ASSERT_EQ(sig.r.size(), 32u);
    ASSERT_EQ(sig.s.size(), 32u);
    EXPECT_LE(sig.s, half_order);
    ASSERT_TRUE(sig.v == 0 || sig.v == 1);
    saw_v[sig.v] = true;
    EXPECT_EQ(secp256k1_sign(kK1Key, digest).s, sig.s);  // deterministic
    EXPECT_EQ(hex_encode(eth_recover_address(digest, sig)), kK1Address);

    RecoverableSignature other_v = sig;
    other_v.v ^= 1;
    EXPECT_NE(hex_encode(eth_recover_address(digest, other_v)), kK1Address);
    EXPECT_NE(hex_encode(eth_recover_address(keccak256("other"), sig)), kK1Address);
  }
  EXPECT_TRUE(saw_v[0] && saw_v[1]);
}

TEST(Secp256k1, BadInputFailsClearly) {
  const std::string digest(32, '\x11');
  RecoverableSignature good = secp256k1_sign(kK1Key, digest);
  RecoverableSignature bad_v = good;
  bad_v.v = 27;
  RecoverableSignature big_r = good;
  big_r.r = std::string(32, '\xff');
  RecoverableSignature short_s = good;
  short_s.s.pop_back();
  struct Bad {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  const std::string order = unhex("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");
  const Bad cases[] = {
      {"zero key", [&] { secp256k1_sign(std::string(32, '\0'), digest); },
       "secp256k1 private key is out of range"},
      {"key = n", [&] { secp256k1_public_key(order); }, "secp256k1 private key is out of range"},
      {"short key", [&] { secp256k1_sign(kK1Key.substr(2), digest); },
       "secp256k1 private key must be 32 bytes, got 30"},
      {"short digest", [&] { secp256k1_sign(kK1Key, digest.substr(1)); },
       "secp256k1 digest must be 32 bytes, got 31"},
      {"v out of range", [&] { secp256k1_recover(digest, bad_v); },
       "signature recovery id must be 0 to 3, got 27"},
      {"r above n", [&] { secp256k1_recover(digest, big_r); }, "r or s is out of range"},
      {"short s", [&] { secp256k1_recover(digest, short_s); }, "signature s must be 32 bytes"},
      {"short public key", [&] { eth_address_from_public_key(std::string(33, '\x02')); },
       "uncompressed public key must be 64 bytes, got 33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "accepted";
    } catch (const CryptoError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

// One throwaway RSA key for the suite, in both private encodings.
class RsaPss : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = EVP_RSA_gen(2048);
    ASSERT_NE(key_, nullptr);
    pkcs8_ = encode(EVP_PKEY_KEYPAIR, "PrivateKeyInfo");
    pkcs1_ = encode(EVP_PKEY_KEYPAIR, "type-specific");
    pkcs1_public_ = encode(EVP_PKEY_PUBLIC_KEY, "type-specific");
  }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }

  static std::string encode(int selection, const char* structure) {
    OSSL_ENCODER_CTX* enc =
        OSSL_ENCODER_CTX_new_for_pkey(key_, selection, "PEM", structure, nullptr);
    unsigned char* data = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(OSSL_ENCODER_to_data(enc, &data, &len), 1);
    OSSL_ENCODER_CTX_free(enc);
    std::string out(reinterpret_cast<char*>(data), len);
    OPENSSL_free(data);
    return out;
  }

  // An independent check of the padding parameters.
  static bool openssl_verify(std::string_view message, std::string_view sig, int salt_len) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestVerifyInit(ctx, &pctx, EVP_sha256(), nullptr, key_);
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt_len);
    EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256());
    const int rc = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()),
                                    sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size());
    EVP_MD_CTX_free(ctx);
    return rc == 1;
  }

  static inline EVP_PKEY* key_ = nullptr;
  static inline std::string pkcs8_, pkcs1_, pkcs1_public_;
};

TEST_F(RsaPss, SignsFromBothEncodingsWithSalt32) {
  ASSERT_THAT(pkcs8_, StartsWith("-----BEGIN PRIVATE KEY-----"));
  ASSERT_THAT(pkcs1_, StartsWith("-----BEGIN RSA PRIVATE KEY-----"));
  const std::string public_pem = public_key_pem_from_private(pkcs1_);
  EXPECT_EQ(public_pem, public_key_pem_from_private(pkcs8_));
  const std::string message = "1700000000000GET/trade-api/v2/portfolio/balance";
  for (const std::string* key_pem : {&pkcs8_, &pkcs1_}) {
    const std::string sig = rsa_pss_sha256_sign(*key_pem, message);
    ASSERT_EQ(sig.size(), 256u);
    EXPECT_TRUE(openssl_verify(message, sig, 32));
    EXPECT_FALSE(openssl_verify(message, sig, 20));
    EXPECT_TRUE(rsa_pss_sha256_verify(public_pem, message, sig));
    EXPECT_TRUE(rsa_pss_sha256_verify(pkcs1_public_, message, sig));
    EXPECT_FALSE(rsa_pss_sha256_verify(public_pem, message + " ", sig));
    std::string flipped = sig;
    flipped[100] ^= 1;
    EXPECT_FALSE(rsa_pss_sha256_verify(public_pem, message, flipped));
  }
  // A random salt: two signatures differ, both valid.
  EXPECT_NE(rsa_pss_sha256_sign(pkcs8_, message), rsa_pss_sha256_sign(pkcs8_, message));
}

TEST_F(RsaPss, CrLfLineEndingsAreRead) {
  std::string crlf;
  for (char c : pkcs1_) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(rsa_pss_sha256_verify(public_key_pem_from_private(pkcs8_), "m",
                                    rsa_pss_sha256_sign(crlf, "m")));
}

TEST_F(RsaPss, WrongKeyTypesAreRefused) {
  try {
    rsa_pss_sha256_sign(p256_sec1_pem(), "m");
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_STREQ(e.what(), "RSA-PSS needs an RSA key, not EC");
  }
  EXPECT_THROW(es256_sign(pkcs8_, "m"), CryptoError);
  EXPECT_THROW(rsa_pss_sha256_verify(public_key_pem_from_private(p256_sec1_pem()), "m",
                                     std::string(256, '\0')),
               CryptoError);
}

// The key read once signs like the PEM form, from either encoding; a key
// too small for a 32-byte salt fails when signing, not when read.
TEST_F(RsaPss, AKeyReadOnceSignsLikeThePem) {
  const std::string message = "1700000000000POST/trade-api/v2/margin/orders";
  for (const std::string* key_pem : {&pkcs8_, &pkcs1_}) {
    const RsaPssKey key = RsaPssKey::from_pem(*key_pem);
    const RsaPssKey copy = key;
    const std::string sig = copy.sign(message);
    EXPECT_TRUE(openssl_verify(message, sig, 32));
    EXPECT_NE(key.sign(message), sig);
  }
  EXPECT_THROW(RsaPssKey::from_pem(p256_sec1_pem()), CryptoError);
  EXPECT_THROW(RsaPssKey::from_pem("no key"), CryptoError);
  EVP_PKEY* small = EVP_RSA_gen(512);
  ASSERT_NE(small, nullptr);
  OSSL_ENCODER_CTX* enc = OSSL_ENCODER_CTX_new_for_pkey(small, EVP_PKEY_KEYPAIR, "PEM", "PrivateKeyInfo", nullptr);
  unsigned char* data = nullptr;
  std::size_t len = 0;
  ASSERT_EQ(OSSL_ENCODER_to_data(enc, &data, &len), 1);
  const std::string small_pem(reinterpret_cast<char*>(data), len);
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(enc);
  EVP_PKEY_free(small);
  const RsaPssKey too_small = RsaPssKey::from_pem(small_pem);
  EXPECT_THROW(too_small.sign(message), CryptoError);
}

TEST(Pem, InvalidTextFailsWithAClearMessage) {
  const std::string good = p256_pkcs8_pem();
  const std::string body = good.substr(good.find('\n') + 1, 20);
  std::string corrupted = good;
  corrupted[40] = corrupted[40] == 'A' ? 'B' : 'A';
  struct Bad {
    const char* name;
    std::string text;
    const char* message;
  };
  const Bad cases[] = {
      {"empty", "", "invalid private key PEM: no \"-----BEGIN ...-----\" line found"},
      {"not pem", "just some words", "no \"-----BEGIN ...-----\" line found"},
      {"bare base64", body, "no \"-----BEGIN ...-----\" line found"},
      {"public key", public_key_pem_from_private(good),
       "expected a private key PEM, got a \"PUBLIC KEY\" block"},
      {"certificate", pem("CERTIFICATE", "xyz"),
       "expected a private key PEM, got a \"CERTIFICATE\" block"},
      {"encrypted", pem("ENCRYPTED PRIVATE KEY", "xyz"),
       "encrypted private key PEM is not supported"},
      {"garbage body", pem("PRIVATE KEY", "not a key at all"),
       "invalid private key PEM: the \"PRIVATE KEY\" block is damaged or of an unsupported key type"},
      {"corrupted", corrupted, "the \"PRIVATE KEY\" block is damaged"},
      {"no end line", good.substr(0, good.rfind("-----END")),
       "the \"PRIVATE KEY\" block is damaged"},
      {"bad base64", "-----BEGIN EC PRIVATE KEY-----\n!!!!\n-----END EC PRIVATE KEY-----\n",
       "the \"EC PRIVATE KEY\" block is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_private_key_pem(c.text));
    try {
      es256_sign(c.text, "m");
      ADD_FAILURE() << "accepted";
    } catch (const CryptoError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), Not(HasSubstr(body)));
    }
  }
  EXPECT_TRUE(is_private_key_pem(good));
  EXPECT_TRUE(is_private_key_pem(p256_sec1_pem()));
}

TEST(Pem, InvalidPublicKeyFailsWithAClearMessage) {
  const std::string sig(64, '\0');
  try {
    es256_verify(p256_sec1_pem(), "m", sig);
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_STREQ(e.what(), "expected a public key PEM, got a \"EC PRIVATE KEY\" block");
  }
  try {
    es256_verify(pem("PUBLIC KEY", "junk"), "m", sig);
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_THAT(e.what(), HasSubstr("invalid public key PEM: the \"PUBLIC KEY\" block is damaged"));
  }
  EXPECT_THROW(es256_verify("", "m", sig), CryptoError);
}

}  // namespace
}  // namespace zavro::platform::crypto
