// Addresses: EIP-55 checksums (the EIP's own examples), strict parsing.

#include "web3/evm_address.hpp"

#include <gtest/gtest.h>

namespace zavro::web3 {
namespace {

// Two levels of strictness are checked here. Address::parse takes either letter case and an
// optional prefix and compares by bytes, while the text predicates judge the exact spelling. The
// checksum tests join the two: an address parsed from lowercase must give back the expected
// mixed-case text.
TEST(Eip55, ChecksumsOfTheEipExamples) {
  for (const std::string text :
       {"0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
        "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
    std::string lower = text;
    // The cast matters because tolower is undefined for negative char values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Address::parse(lower).checksum(), text);
    EXPECT_TRUE(is_checksummed(text)) << text;
  }
}

TEST(Eip55, OneFlippedLetterFailsTheCheck) {
  EXPECT_FALSE(is_checksummed("0x5aaeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
  // All capitals get no exemption as an unchecksummed form; they pass just when the checksum
  // itself comes out that way.
  EXPECT_FALSE(is_checksummed("0x5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED"));
  // With no letters among the digits there is no case to get wrong.
  EXPECT_TRUE(is_checksummed("0x4200000000000000000000000000000000000006"));
  EXPECT_FALSE(is_checksummed("0X5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
}

TEST(AddressParse, ComparesBytesWhateverTheCase) {
  const auto a = Address::parse("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  EXPECT_EQ(a, Address::parse("5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED"));
  EXPECT_EQ(a, Address::parse("0X5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"));
  EXPECT_EQ(a.hex(), "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
  // bytes() gives the raw 20 bytes, not hex text, so it can feed from_bytes directly.
  EXPECT_EQ(Address::from_bytes(a.bytes()), a);
  EXPECT_TRUE(Address().is_zero());
  EXPECT_EQ(Address().hex(), "0x0000000000000000000000000000000000000000");
}

TEST(AddressParse, HexDecoderMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Positions are zero-based and include the prefix: 2 + 40 characters put the last digit at 41.
  // An odd digit count is reported ahead of a wrong length.
  for (const auto& c : std::vector<Case>{
           {"0x123", "odd number of digits"},
           {"0x1234", "invalid string length"},
           {"0x" + std::string(42, 'a'), "invalid string length"},
           {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeg", "invalid character 'g' at position 41"},
           {"", "invalid string length"},
       }) {
    try {
      Address::parse(c.text);
      // Without this, text that parsed without throwing would pass unnoticed.
      ADD_FAILURE() << c.text << " parsed";
    } catch (const AddressError& e) {
      EXPECT_EQ(e.what(), c.message) << c.text;
    }
  }
  EXPECT_EQ(Address::try_parse("nope"), std::nullopt);
  EXPECT_THROW(Address::from_bytes("short"), AddressError);
}

TEST(StrictText, AddressAndHashForms) {
  EXPECT_TRUE(is_address_text("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
  EXPECT_FALSE(is_address_text("0X5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
  EXPECT_FALSE(is_address_text("5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"));
  EXPECT_FALSE(is_address_text("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe"));
  // Hashes carry no checksum, so uppercase digits are accepted.
  EXPECT_TRUE(is_tx_hash_text("0x" + std::string(64, 'A')));
  EXPECT_FALSE(is_tx_hash_text("0x" + std::string(63, 'a')));
  // The length is right here, so the refusal must come from the character check.
  EXPECT_FALSE(is_tx_hash_text("0x" + std::string(63, 'a') + "/"));
  EXPECT_FALSE(is_tx_hash_text("0x" + std::string(65, 'a')));
}

}  // namespace
}  // namespace zavro::web3
