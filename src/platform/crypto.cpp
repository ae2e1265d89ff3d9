// Digests, MACs, encodings and the random source.

#include "platform/crypto.hpp"
#include "platform/crypto_detail.hpp"
#include "platform/text.hpp"

#include <array>
#include <climits>

#include <cryptopp/keccak.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace zavro::platform::crypto {

namespace detail {

// Empties the thread's OpenSSL error queue first, so that a later call does not find this
// failure's entries and take them for its own.
void fail(const std::string& message) {
  ERR_clear_error();
  throw CryptoError(message);
}

// An empty view may hold a null pointer, which OpenSSL can read as an argument left out, such as
// no key at all. This gives it a real address to go with the length 0.
const unsigned char* bytes_of(std::string_view s) {
  static const unsigned char empty = 0;
  return s.empty() ? &empty : reinterpret_cast<const unsigned char*>(s.data());
}

// The message gives only sizes, since the value may be a key.
void check_size(std::string_view what, std::string_view value, std::size_t expected) {
  if (value.size() != expected) {
    throw CryptoError(fmt::format("{} must be {} bytes, got {}", what, expected, value.size()));
  }
}

}  // namespace detail

namespace {

using detail::bytes_of;
using detail::fail;

// Implicit fetches by name cost a lock and a table look-up on every call in
// OpenSSL 3, so each algorithm is fetched once for the life of the process.
const EVP_MD* digest_named(const char* name) {
  // The reference is never released, so call this only to fill a static. If it throws there, the
  // static stays unset and the next call tries again.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) fail(fmt::format("digest {} is not available", name));
  return md;
}

const EVP_MD* md_sha512() {
  static const EVP_MD* md = digest_named("SHA512");
  return md;
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// An HMAC context with its digest chosen but no key; each call copies it,
// which skips the per-call look-up of the MAC and digest by name.
MacCtx hmac_template(const char* digest) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) fail("HMAC is not available");
  MacCtx ctx(EVP_MAC_CTX_new(mac));
  EVP_MAC_free(mac);  // the context keeps its own reference
  // Length 0 makes OpenSSL measure the string itself. The const_cast is needed because the
  // constructor takes a char*, though setting a parameter only reads it.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_end()};
  // Both a failed allocation and an unknown digest end here, after the fetched MAC has been
  // released.
  if (!ctx || EVP_MAC_CTX_set_params(ctx.get(), params) != 1) {
    fail(fmt::format("HMAC-{} is not available", digest));
  }
  return ctx;
}

// Keys a copy and leaves the shared template unkeyed, so threads can call at once and no key
// outlives its call. The digest name serves only the error messages; the template decides the
// algorithm.
std::string hmac(const EVP_MAC_CTX* tmpl, const char* digest, std::string_view key,
                 std::string_view data) {
  MacCtx ctx(EVP_MAC_CTX_dup(tmpl));
  if (!ctx || EVP_MAC_init(ctx.get(), bytes_of(key), key.size(), nullptr) != 1 ||
      EVP_MAC_update(ctx.get(), bytes_of(data), data.size()) != 1) {
    fail(fmt::format("HMAC-{} failed", digest));
  }
  std::string out(EVP_MAX_MD_SIZE, '\0');
  std::size_t n = 0;
  if (EVP_MAC_final(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, out.size()) != 1) {
    fail(fmt::format("HMAC-{} failed", digest));
  }
  // The buffer has room for the largest digest and is cut to the length written, 32 bytes for
  // SHA-256 and 48 for SHA-384.
  out.resize(n);
  return out;
}

std::string digest(const EVP_MD* md, std::string_view data) {
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int n = 0;
  if (EVP_Digest(bytes_of(data), data.size(), reinterpret_cast<unsigned char*>(out.data()), &n,
                 md, nullptr) != 1) {
    fail(fmt::format("{} failed", EVP_MD_get0_name(md)));
  }
  out.resize(n);
  return out;
}

constexpr char kStdAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string b64_encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended over their neighbours when they are
  // shifted and joined.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes are left over, and their missing low bits are filled with zeros. "M" becomes
  // "TQ" and "Ma" becomes "TWE", plus "==" or "=" when padding is wanted.
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    const std::uint32_t v = at(i) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Strict decoding: only the given alphabet, padding only at the end, and the
// unused bits of the last character zero, so that each byte string has
// exactly one accepted text. Messages name positions, never characters,
// because the text is often a secret.
std::string b64_decode(std::string_view text, const char* alphabet, bool padding_required,
                       const char* what) {
  std::array<int, 256> value{};
  value.fill(-1);
  for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(alphabet[k])] = k;

  // Only the "=" signs at the end are taken off; one further in stays in the body and fails the
  // alphabet check.
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=') --body;
  const std::size_t padding = text.size() - body;

  for (std::size_t k = 0; k < body; ++k) {
    if (value[static_cast<unsigned char>(text[k])] < 0) {
      throw CryptoError(fmt::format("invalid {}: unexpected character at position {}", what, k));
    }
  }
  // A lone last character carries 6 bits, too few for a byte.
  if (body % 4 == 1) {
    throw CryptoError(fmt::format("invalid {}: length {} is not possible", what, text.size()));
  }
  // A body of 2, 3 or 4 characters past the last full group needs 2, 1 or 0 signs. Where padding
  // is optional it must still be complete once begun: "TQ" and "TQ==" pass, "TQ=" does not.
  const std::size_t needed = (4 - body % 4) % 4;
  if (padding > 0 || padding_required) {
    if (padding != needed || text.size() % 4 != 0) {
      throw CryptoError(fmt::format("invalid {}: wrong padding for length {}", what, text.size()));
    }
  }

  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t k = 0; k < body; ++k) {
    // Old bits shifted out of the top do no harm, since at most the lowest 12 are still wanted.
    acc = (acc << 6) | static_cast<std::uint32_t>(value[static_cast<unsigned char>(text[k])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over carry no data. "TWE" leaves 00 and decodes to "Ma"; "TWF" would give the
  // same bytes but leaves 01, so it is refused.
  if ((acc & ((1u << bits) - 1)) != 0) {
    throw CryptoError(fmt::format("invalid {}: non-zero bits in the last character", what));
  }
  return out;
}

// A negative result marks a character that is no hex digit; hex_decode() relies on that.
constexpr auto hex_value = platform::text::hex_digit;

}  // namespace

const EVP_MD* detail::sha256_md() {
  static const EVP_MD* md = digest_named("SHA256");
  return md;
}

// Each HMAC function keeps its own template, built on the first call; the language makes that
// initialisation happen once even when threads race for it.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  static const MacCtx tmpl = hmac_template("SHA256");
  return hmac(tmpl.get(), "SHA256", key, data);
}
std::string hmac_sha384(std::string_view key, std::string_view data) {
  static const MacCtx tmpl = hmac_template("SHA384");
  return hmac(tmpl.get(), "SHA384", key, data);
}
std::string hmac_sha512(std::string_view key, std::string_view data) {
  static const MacCtx tmpl = hmac_template("SHA512");
  return hmac(tmpl.get(), "SHA512", key, data);
}

std::string sha256(std::string_view data) { return digest(detail::sha256_md(), data); }
std::string sha512(std::string_view data) { return digest(md_sha512(), data); }

std::string keccak256(std::string_view data) {
  // Keccak as submitted (padding byte 0x01), which Ethereum uses; FIPS 202
  // SHA3-256 pads differently and gives other digests.
  CryptoPP::Keccak_256 h;
  std::string out(CryptoPP::Keccak_256::DIGESTSIZE, '\0');
  h.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()), bytes_of(data), data.size());
  return out;
}

std::string base64_encode(std::string_view bytes) { return b64_encode(bytes, kStdAlphabet, true); }
std::string base64_decode(std::string_view text) {
  return b64_decode(text, kStdAlphabet, true, "base64");
}
std::string base64url_encode(std::string_view bytes) {
  return b64_encode(bytes, kUrlAlphabet, false);
}
std::string base64url_decode(std::string_view text) {
  return b64_decode(text, kUrlAlphabet, false, "base64url");
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Taking each byte as unsigned keeps the shifted value within 0 to 15, a valid index into the
  // digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The prefix length is remembered so that error positions count from the start of the caller's
// text: in "0x1g" the bad digit is at position 3. A bare "0x" decodes to an empty string.
std::string hex_decode(std::string_view text) {
  std::size_t prefix = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    prefix = 2;
    text.remove_prefix(2);
  }
  if (text.size() % 2 != 0) {
    throw CryptoError(fmt::format("invalid hex: odd number of digits ({})", text.size()));
  }
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t k = 0; k < text.size(); k += 2) {
    const int hi = hex_value(text[k]);
    const int lo = hex_value(text[k + 1]);
    if (hi < 0 || lo < 0) {
      throw CryptoError(
          fmt::format("invalid hex: not a hex digit at position {}", prefix + (hi < 0 ? k : k + 1)));
    }
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

// RAND_bytes() takes an int length, so larger requests are filled in chunks. A failure throws
// instead of returning a partly filled string, and n of 0 gives an empty one without asking the
// source.
std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    const int chunk = static_cast<int>(std::min<std::size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1) {
      fail("the system random source failed");
    }
    done += static_cast<std::size_t>(chunk);
  }
  return out;
}

}  // namespace zavro::platform::crypto
