#pragma once
// Shared by the crypto*.cpp files only; nothing else includes this.

#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace zavro::platform::crypto::detail {

// Throws CryptoError after clearing the thread's OpenSSL error queue, where
// leftover entries would be mistaken by a later TLS call for its own.
[[noreturn]] void fail(const std::string& message);

// A pointer OpenSSL accepts even for empty input (an empty view may be null).
const unsigned char* bytes_of(std::string_view s);

// Throws CryptoError("{what} must be {expected} bytes, got {size}").
void check_size(std::string_view what, std::string_view value, std::size_t expected);

// SHA-256 fetched once for the process.
const EVP_MD* sha256_md();

}  // namespace zavro::platform::crypto::detail
