#pragma once
// Test keys of the Coinbase tests: one P-256 key in both PEM forms with its
// public key, and one Ed25519 seed in the base64 forms users paste.

namespace zavro::test::coinbase {

inline constexpr const char* kKeyName = "organizations/test-org/apiKeys/test-key";

inline constexpr const char* kPkcs8Pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgxbSAtYbFSS4OxJYO\n"
    "GjHFkkWgsLwuWmvJR9Ph5NQH55OhRANCAARdRtt+FAuW0+hHX6B7X5RT2Ix2nFym\n"
    "ErQBFNyjQPtq4hwkp8a07+Nt3CJpBtVI+haO5IiwUBLx+CNvR5kTT2IE\n"
    "-----END PRIVATE KEY-----\n";

inline constexpr const char* kSec1Pem =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIMW0gLWGxUkuDsSWDhoxxZJFoLC8LlpryUfT4eTUB+eToAoGCCqGSM49\n"
    "AwEHoUQDQgAEXUbbfhQLltPoR1+ge1+UU9iMdpxcphK0ARTco0D7auIcJKfGtO/j\n"
    "bdwiaQbVSPoWjuSIsFAS8fgjb0eZE09iBA==\n"
    "-----END EC PRIVATE KEY-----\n";

inline constexpr const char* kPublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEXUbbfhQLltPoR1+ge1+UU9iMdpxc\n"
    "phK0ARTco0D7auIcJKfGtO/jbdwiaQbVSPoWjuSIsFAS8fgjb0eZE09iBA==\n"
    "-----END PUBLIC KEY-----\n";

// The seed is the bytes 0, 1, ... 31.
inline constexpr const char* kEdSeedBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
inline constexpr const char* kEdSeedBase64Url = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// Seed followed by 32 more bytes (zeros), as some exports give it.
inline constexpr const char* kEdSecret64 =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
inline constexpr const char* kEdPublicHex = "03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8";

}  // namespace zavro::test::coinbase
