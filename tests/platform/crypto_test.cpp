// Known-answer tests of the digests, MACs and encodings.

#include "platform/crypto.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace zavro::platform::crypto {
namespace {

using ::testing::HasSubstr;

// Parentheses pick the fill constructor; with braces the two arguments would be read as a list of
// characters.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// RFC 4231 section 4; test case 5 is published truncated to 128 bits.
struct HmacCase {
  const char* name;
  // Owned strings, because repeat() and hex_decode() return temporaries that a pointer or view
  // would outlive.
  std::string key;
  std::string data;
  // Lower-case hex. The length of the literal also sets how much of the MAC is compared: 64, 96
  // and 128 digits for a full SHA-256, SHA-384 and SHA-512 value, 32 digits for case 5.
  const char* sha256;
  const char* sha384;
  const char* sha512;
};

// The table is built on the first call, inside a running test. As a global it would call
// hex_decode() before main(), where an exception ends the whole program instead of failing one
// test.
const std::vector<HmacCase>& hmac_cases() {
  static const std::vector<HmacCase> cases = {
      {"case1", repeat('\x0b', 20), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59c"
       "faea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
       "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {"case2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e"
       "8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {"case3", repeat('\xaa', 20), repeat('\xdd', 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b"
       "2a5ab39dc13814b94e3ab6e101a34f27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
       "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {"case4", hex_decode("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       repeat('\xcd', 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e"
       "6801dd23c4a7d679ccf8a386c674cffb",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
       "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {"case5", repeat('\x0c', 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b",
       "3abf34c3503b2a23a46efc619baef897", "415fad6271580a531d4179bc891d87a6"},
      {"case6", repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c6"
       "0c2ef6ab4030fe8296248df163f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
       "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {"case7", repeat('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5"
       "a678cc31e799176d3860e6110c46523e",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
       "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
  return cases;
}

// Compares the published (possibly truncated) value with the start of the MAC.
std::string published_prefix(const std::string& mac, const char* expected) {
  // Two hex digits stand for one byte, so the 32 digits of case 5 compare the first 16 bytes. A
  // MAC that is too short still fails, as substr() then returns less than expected; one that is
  // too long would pass, which is why FullLengthAndEmptyKey checks the sizes.
  return hex_encode(mac).substr(0, std::string_view(expected).size());
}

// The 131-byte keys of cases 6 and 7 exceed both the 64-byte block of SHA-256 and the 128-byte
// block of SHA-384 and SHA-512, so all three functions must hash the key first. A shorter long
// key, say 100 bytes, would test that for SHA-256 only.
TEST(Hmac, Rfc4231) {
  for (const auto& c : hmac_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(published_prefix(hmac_sha256(c.key, c.data), c.sha256), c.sha256);
    EXPECT_EQ(published_prefix(hmac_sha384(c.key, c.data), c.sha384), c.sha384);
    EXPECT_EQ(published_prefix(hmac_sha512(c.key, c.data), c.sha512), c.sha512);
  }
}

TEST(Hmac, FullLengthAndEmptyKey) {
  // Sizes are in raw bytes, not hex digits.
  EXPECT_EQ(hmac_sha256("k", "d").size(), 32u);
  EXPECT_EQ(hmac_sha384("k", "d").size(), 48u);
  EXPECT_EQ(hmac_sha512("k", "d").size(), 64u);
  // An empty key is legal HMAC (treated as a block of zeros), and an empty
  // view may have a null data pointer.
  EXPECT_EQ(hex_encode(hmac_sha256(std::string_view{}, std::string_view{})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(hmac_sha256(std::string_view{}, "x"), hmac_sha256(std::string(64, '\0'), "x"));
}

TEST(Digest, KnownAnswers) {
  EXPECT_EQ(hex_encode(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_encode(sha512("abc")),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(hex_encode(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Keccak-256 and SHA3-256 both give 32 bytes and differ only in the padding of the message, so a
// mix-up shows in the values and not in the length.
TEST(Digest, KeccakIsNotSha3) {
  EXPECT_EQ(hex_encode(keccak256("")),
            "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  // In Ethereum the first four bytes of this hash, eight hex digits, select the contract function.
  // The signature is hashed as text, so a space or a parameter name in it would give another
  // selector.
  EXPECT_EQ(hex_encode(keccak256("balanceOf(address)")).substr(0, 8), "70a08231");
  EXPECT_EQ(hex_encode(keccak256("transfer(address,uint256)")).substr(0, 8), "a9059cbb");
}

TEST(Crc32, AsZlibGivesIt) {
  EXPECT_EQ(crc32(""), 0u);
  EXPECT_EQ(crc32("123456789"), 0xCBF43926u);  // the check value of CRC-32/ISO-HDLC
  // Long enough for the eight-byte steps, and a length that leaves a tail.
  std::string bytes;
  // 7 is odd, so the bytes 3, 10, 17 and so on pass through all 256 values before they repeat.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) % 256));
  EXPECT_EQ(crc32(bytes), 0x17BC2A46u);
  // 13 bytes are one step of eight and a tail of five.
  EXPECT_EQ(crc32(std::string_view(bytes).substr(0, 13)), 0xA97AD5C1u);
  // Lengths round the folded steps of 64 and 16 bytes, as zlib's crc32() gives them.
  const std::pair<std::size_t, std::uint32_t> prefixes[] = {
      {64, 0xCBD9ECF0u},  {65, 0x6D195777u},  {79, 0xF8BDAEACu},  {80, 0x3F42D103u},  {127, 0xEFB66DAAu},
      {128, 0xBD5D2E01u}, {191, 0x15B10702u}, {300, 0xDE0E57CEu}, {513, 0xACBCDABBu}, {999, 0x04FE75ECu}};
  // The lengths sit on and just beside the block limits: 79 is 64 + 15, 80 is 64 + 16, 127 is 64 +
  // 3 * 16 + 15, and 999 is 15 * 64 + 2 * 16 + 7.
  for (auto [size, expected] : prefixes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(crc32(std::string_view(bytes).substr(0, size)), expected);
    // The table version is held to the same fixed values, so it can serve as the reference in the
    // loop below.
    EXPECT_EQ(crc32_by_tables(std::string_view(bytes).substr(0, size)), expected);
  }
  // The folded and the table steps agree on every length and alignment.
  for (std::size_t from = 0; from < 16; ++from)
    for (std::size_t size = 0; from + size <= bytes.size(); size += 7) {
      // The 16 starting points cover each offset within 16 bytes, wherever the buffer itself
      // begins. The size grows by 7, which shares no factor with 64, so the sizes reach every
      // remainder of 64 and of 16.
      const auto part = std::string_view(bytes).substr(from, size);
      // ASSERT stops at the first mismatch; one broken step could otherwise report more than two
      // thousand failures.
      ASSERT_EQ(crc32(part), crc32_by_tables(part)) << from << " " << size;
    }
}

// A text cut into pieces, empty ones included, joins to the CRC-32 of the
// whole, with and without carry-less multiplication; so do pieces followed
// by more bytes than the table of factors covers, and no piece at all.
TEST(Crc32, PiecesJoinToTheWhole) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>((i * 131 + 17) % 256));
  EXPECT_EQ(crc32_join({}), 0u);
  EXPECT_EQ(crc32_join_portable({}), 0u);
  // A fixed seed, with the raw output reduced by %, gives the same cuts on each run and with each
  // standard library. The standard distributions don't promise that.
  std::mt19937 random(9);
  for (std::size_t total : {1u, 15u, 300u, 1023u, 1024u, 1025u, 3000u}) {
    const std::string_view whole = std::string_view(bytes).substr(0, total);
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::to_string(total) + " bytes, round " + std::to_string(round));
      std::vector<Crc32Piece> pieces;
      // The loop has no step of its own: at moves by the size of the piece. A size of 0 adds an
      // empty piece and leaves at where it was, so the next draw goes on from there.
      for (std::size_t at = 0; at < whole.size();) {
        // The first ten rounds draw sizes from 0 to 40, the others from 0 to 199. min() trims the
        // last piece so that the pieces add up to exactly the whole.
        const std::size_t size = std::min<std::size_t>(whole.size() - at, random() % (round < 10 ? 41 : 200));
        const auto piece = whole.substr(at, size);
        // The size goes along with the CRC because joining must move a piece's CRC past all the
        // bytes that follow it.
        pieces.push_back(Crc32Piece{crc32_piece(piece), static_cast<std::uint32_t>(size)});
        // The register from empty is linear in the bytes: zlib's CRC-32 of
        // the piece less that of as many zero bytes.
        ASSERT_EQ(pieces.back().crc, crc32_by_tables(piece) ^ crc32_by_tables(std::string(size, '\0')));
        at += size;
      }
      EXPECT_EQ(crc32_join(pieces), crc32(whole));
      EXPECT_EQ(crc32_join_portable(pieces), crc32(whole));
      // Joined in two runs, each run first made one piece.
      const std::size_t cut = pieces.size() / 3;
      const Crc32Piece runs[] = {crc32_joined_piece(std::span(pieces).first(cut)),
                                 crc32_joined_piece(std::span(pieces).subspan(cut))};
      EXPECT_EQ(runs[0].size + runs[1].size, total);
      // A joined piece must equal the piece computed straight from the same bytes, so that callers
      // can join in any grouping.
      EXPECT_EQ(runs[1].crc, crc32_piece(whole.substr(runs[0].size)));
      EXPECT_EQ(crc32_join(runs), crc32(whole));
    }
  }
}

// RFC 4648 section 10.
struct Base64Case {
  // A C string ends at its first zero byte, so no vector here can contain one.
  const char* bytes;
  const char* padded;
  const char* url;
};

// "fooba" is 40 bits, which take seven characters of 6 bits with two zero bits left over, and one
// "=" fills the group of four.
TEST(Base64, Rfc4648Vectors) {
  const Base64Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64_encode(c.bytes), c.padded);
    EXPECT_EQ(base64_decode(c.padded), c.bytes);
    EXPECT_EQ(base64url_encode(c.bytes), c.url);
    EXPECT_EQ(base64url_decode(c.url), c.bytes);
    // Padding given must still be complete: "Zg==" passes, while RejectsMalformedText expects
    // "Zg=" to fail.
    EXPECT_EQ(base64url_decode(c.padded), c.bytes);  // padding is optional there
  }
}

TEST(Base64, AlphabetsDiffer) {
  // The bits of fb ff split into 62, 63 and 60. The first two are the only values whose characters
  // differ between the alphabets; 60 is "8" in both.
  const std::string bytes = hex_decode("fbff");
  EXPECT_EQ(base64_encode(bytes), "+/8=");
  EXPECT_EQ(base64url_encode(bytes), "-_8");
  EXPECT_EQ(base64url_decode("-_8"), bytes);
  // 32 bytes are ten groups of three, giving 40 characters, and two bytes over, giving three
  // characters and one "=".
  EXPECT_EQ(base64_encode(std::string(32, '\0')).size(), 44u);
  EXPECT_EQ(base64url_encode(std::string(32, '\0')).size(), 43u);
}

TEST(Base64, RejectsMalformedText) {
  struct Bad {
    const char* text;
    // Picks the decoder: true for base64url_decode(), false for base64_decode().
    bool url;
    const char* message;
  };
  // Positions count from 0. One character over a multiple of four is impossible, as its 6 bits
  // can't hold a byte. "Zh" fails because "h" is 33, binary 100001, and its last four bits belong
  // to no byte; accepting it would give "f" a second spelling beside "Zg".
  const Bad cases[] = {
      {"Zm9v!", false, "invalid base64: unexpected character at position 4"},
      {"Zm 9v", false, "unexpected character at position 2"},
      {"Zm9v\n", false, "unexpected character"},
      {"-_8=", false, "unexpected character at position 0"},
      {"+/8", true, "invalid base64url: unexpected character at position 0"},
      {"Zm9", false, "wrong padding"},                 // standard form needs its "="
      {"Zg=", false, "wrong padding"},
      {"Zg===", false, "wrong padding"},
      {"Zm9v=", false, "wrong padding"},
      {"Z", false, "length 1 is not possible"},
      {"Zm9vY", true, "length 5 is not possible"},
      {"Zg=", true, "wrong padding"},
      {"Zm=v", false, "unexpected character at position 2"},  // "=" only at the end
      {"Zh==", false, "non-zero bits"},                // canonical form only
      {"Zm9=", false, "non-zero bits"},
      {"Zh", true, "non-zero bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      c.url ? base64url_decode(c.text) : base64_decode(c.text);
      // ADD_FAILURE records the failure and goes on, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const CryptoError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

// The text may be a key or token, and error messages tend to end up in logs. Neither the rejected
// character nor the valid part before it may appear.
TEST(Base64, ErrorNeverQuotesTheText) {
  try {
    base64_decode("c2VjcmV0#");
    FAIL();
  } catch (const CryptoError& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("#")));
    EXPECT_THAT(e.what(), Not(HasSubstr("c2VjcmV0")));
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // 37 leaves 1 when divided by 3, so the lengths 0, 37 and 74 need no padding, two "=" and one
  // "=" in turn.
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string s = all.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
    EXPECT_EQ(base64url_decode(base64url_encode(s)), s);
  }
}

TEST(Hex, RoundTripAndPrefix) {
  std::string all;
  // The counter is an int because a char could never reach 256 and the loop wouldn't end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = hex_encode(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  // Bytes above 7f are negative where char is signed; an encoder that let the sign through would
  // get these last two wrong.
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  EXPECT_EQ(hex_decode(text), all);
  EXPECT_EQ(hex_decode("0xDEADbeef"), "\xde\xad\xbe\xef");
  EXPECT_EQ(hex_decode("0XdeAD"), "\xde\xad");
  EXPECT_EQ(hex_decode("0x"), "");
  EXPECT_EQ(hex_decode(""), "");
}

TEST(Hex, RejectsMalformedText) {
  struct Bad {
    const char* text;
    const char* message;
  };
  // The digit count leaves out the prefix, so "0x1" has one digit, but positions count from the
  // start of the text, prefix included: the first "z" of "0x00zz" is at 4. Only one prefix is
  // taken off, so the second "x" of "0x0x00" is a bad digit.
  const Bad cases[] = {
      {"abc", "invalid hex: odd number of digits (3)"},
      {"0x1", "odd number of digits (1)"},
      {"0g", "invalid hex: not a hex digit at position 1"},
      {"0x00zz", "not a hex digit at position 4"},
      {"0x0x00", "not a hex digit at position 3"},
      {" 00 ", "not a hex digit at position 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      hex_decode(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const CryptoError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(Random, LengthAndVariety) {
  EXPECT_EQ(random_bytes(0), "");
  const std::string a = random_bytes(32);
  const std::string b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  const std::string many = random_bytes(4096);
  // 4096 uniform bytes almost surely contain all 256 values, so the limit of 200 leaves ample room
  // for chance yet catches a buffer that was only partly filled.
  EXPECT_GT(std::set<char>(many.begin(), many.end()).size(), 200u);
}

}  // namespace
}  // namespace zavro::platform::crypto
