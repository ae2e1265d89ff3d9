// The ABI against the Solidity documentation's worked encoding examples,
// decoding back, and the refusals of a strict decoder.

#include "web3/evm_abi.hpp"

#include <gtest/gtest.h>

#include "platform/crypto.hpp"

namespace zavro::web3::abi {
namespace {

using platform::crypto::hex_decode;
using platform::crypto::hex_encode;

// One 32-byte word written as hex, left-padded with zeros.
std::string w(std::string_view hex) { return std::string(64 - hex.size(), '0') + std::string(hex); }
// Bytes written right-padded to a word.
std::string r(std::string_view hex) { return std::string(hex) + std::string(64 - hex.size(), '0'); }

// One worked call, used in both directions: the arguments must encode to the expected hex, and
// that hex must decode to equal arguments. A new row in the list below is thus covered by both
// tests.
struct Example {
  std::string name;
  std::string signature;
  std::string selector;
  Value::List args;
  std::string encoded_args;  // hex, without the selector
};

// GoogleTest finds this overload by argument-dependent lookup and prints the signature when a case
// fails, instead of a dump of the struct's bytes.
void PrintTo(const Example& e, std::ostream* os) { *os << e.signature; }

class SolidityExamples : public ::testing::TestWithParam<Example> {};

TEST_P(SolidityExamples, EncodeMatchesThePublishedBytes) {
  const auto& e = GetParam();
  EXPECT_EQ(hex_encode(selector(e.signature)), e.selector);
  // The call data is the four selector bytes followed directly by the encoded arguments, so
  // offsets inside the arguments count from after the selector.
  EXPECT_EQ(hex_encode(encode_call(e.signature, e.args)), e.selector + e.encoded_args);
}

TEST_P(SolidityExamples, DecodeGivesBackTheArguments) {
  const auto& e = GetParam();
  // Cuts the name off: "baz(uint32,bool)" leaves "(uint32,bool)", which decode reads as the
  // parameter list.
  const auto params = e.signature.substr(e.signature.find('('));
  EXPECT_EQ(decode(params, hex_decode(e.encoded_args)), e.args);
}

// Offsets count from the start of the enclosing block. In sam the head is three words, so the
// bytes start at 0x60; their length and one padded word take 0x40 more, which puts the array at
// 0xa0. In g the inner offsets count from just after the array's length word: two offset words
// give 0x40, and [1,2] with its length fills 0x60, giving 0xa0. Case names become test names, so
// they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Abi, SolidityExamples,
    ::testing::Values(
        Example{"baz", "baz(uint32,bool)", "cdcd77c0", {69u, true}, w("45") + w("1")},
        Example{"bar", "bar(bytes3[2])", "fce353f6", {Value::list({"abc", "def"})}, r("616263") + r("646566")},
        Example{"sam",
                "sam(bytes,bool,uint256[])",
                "a5643bf2",
                {"dave", true, Value::list({1u, 2u, 3u})},
                w("60") + w("1") + w("a0") + w("4") + r("64617665") + w("3") + w("1") + w("2") + w("3")},
        Example{"f",
                "f(uint256,uint32[],bytes10,bytes)",
                "8be65246",
                {0x123u, Value::list({0x456u, 0x789u}), "1234567890", "Hello, world!"},
                w("123") + w("80") + r("31323334353637383930") + w("e0") + w("2") + w("456") + w("789") + w("d") +
                    r("48656c6c6f2c20776f726c6421")},
        Example{"g",
                "g(uint256[][],string[])",
                "2289b18c",
                {Value::list({Value::list({1u, 2u}), Value::list({3u})}), Value::list({"one", "two", "three"})},
                w("40") + w("140") + w("2") + w("40") + w("a0") + w("2") + w("1") + w("2") + w("1") + w("3") + w("3") +
                    w("60") + w("a0") + w("e0") + w("3") + r("6f6e65") + w("3") + r("74776f") + w("5") +
                    r("7468726565")}),
    [](const auto& info) { return info.param.name; });

TEST(AbiTypes, CanonicalFormsAndDynamism) {
  struct Case {
    std::string text;
    std::string canonical;
    bool dynamic;
    // Bytes the type takes in the head. A dynamic type takes 32, its offset word, whatever it
    // holds; a static one takes its full size, so (address,uint24)[2] needs 2 * 2 * 32 = 128.
    std::size_t head;
  };
  for (const auto& c : std::vector<Case>{
           {"uint", "uint256", false, 32},
           {"int", "int256", false, 32},
           {"bytes32[3]", "bytes32[3]", false, 96},
           {"(address,uint24)[2]", "(address,uint24)[2]", false, 128},
           {"(address,bytes)", "(address,bytes)", true, 32},
           {"string[2]", "string[2]", true, 32},
           {"uint[][3]", "uint256[][3]", true, 32},
           {"()", "()", false, 0},
       }) {
    const auto t = Type::parse(c.text);
    EXPECT_EQ(t.canonical(), c.canonical) << c.text;
    EXPECT_EQ(t.is_dynamic(), c.dynamic) << c.text;
    EXPECT_EQ(t.head_size(), c.head) << c.text;
  }
  // Integer widths must be multiples of 8 from 8 to 256 without leading zeros, bytesN runs from 1
  // to 32, and fixed arrays cannot be empty. Stray spaces, trailing commas and unclosed brackets
  // are refused too.
  for (const std::string bad : {"uint7", "uint264", "bytes0", "bytes33", "int0", "foo", "uint256[0]", "(uint256",
                                "uint256[", "uint256 ", "(uint256,)", "uint08", "address[x]"}) {
    EXPECT_THROW(Type::parse(bad), AbiError) << bad;
  }
  // The selector hashes the canonical form.
  EXPECT_EQ(selector("transfer(address,uint)"), selector("transfer(address,uint256)"));
  // Pins a known selector, since the comparison above would still hold if both sides were hashed
  // wrongly in the same way.
  EXPECT_EQ(hex_encode(selector("balanceOf(address)")), "70a08231");
}

TEST(AbiEncode, IntegersAddressesAndTuples) {
  const auto who = Address::parse("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  // A negative integer is sign-extended over the whole word, so -1 as int24 fills all 32 bytes
  // with ff.
  EXPECT_EQ(hex_encode(encode({Type::sint(24), Type::address()}, {-1, who})),
            std::string(64, 'f') + w("5aaeb6053f3e94c9b9a09f33669435e7ef1beaed"));
  // A static tuple is inlined; a dynamic one goes to the tail.
  EXPECT_EQ(hex_encode(encode_value(Type::parse("(uint8,(uint8,bool))"), Value::list({1, Value::list({2, false})}))),
            w("1") + w("2") + w("0"));
  // The first 0x20 leads to the tuple; the 0x40 inside it counts from the tuple's own start, past
  // its two head words, to the string.
  EXPECT_EQ(hex_encode(encode({Type::parse("(uint8,string)")}, {Value::list({7, "hi"})})),
            w("20") + w("7") + w("40") + w("2") + r("6869"));
  // An empty string still writes its length word, but no data word after it.
  EXPECT_EQ(hex_encode(encode({Type::string()}, {""})), w("20") + w("0"));
}

TEST(AbiEncode, RefusesValuesThatDoNotFitTheirType) {
  struct Case {
    std::string type;
    Value value;
  };
  // Values are not converted to suit the type: 1 is no bool and text is no address. Lists must
  // match the tuple or fixed array in length.
  for (const auto& c : std::vector<Case>{
           {"uint8", 256},
           {"uint256", -1},
           {"int8", 128},
           {"int8", -129},
           {"bytes3", "abcd"},
           {"bytes3[2]", Value::list({"abc"})},
           {"bool", 1},
           {"address", "0x00"},
           {"(uint8,bool)", Value::list({1})},
           {"uint8[]", 5},
       }) {
    EXPECT_THROW(encode_value(Type::parse(c.type), c.value), AbiError) << c.type;
  }
  // The end points themselves must encode, which catches a range check that is off by one.
  EXPECT_NO_THROW(encode_value(Type::parse("int8"), -128));
  EXPECT_NO_THROW(encode_value(Type::parse("uint8"), 255));
}

TEST(AbiDecode, NestedRoundTrip) {
  const std::vector<Type> types = {Type::parse("(address,uint24,bytes)[]"), Type::parse("int256[2]"),
                                   Type::parse("string[][]"), Type::parse("bytes32")};
  const auto who = Address::parse("0x00000000000000000000000000000000000000ff");
  // The embedded zero byte needs an explicit length, because a plain C string would end there.
  // Empty bytes and an empty inner list check that zero lengths do not shift what follows.
  const Value::List values = {
      Value::list({Value::list({who, 3000, std::string("\x00\x01", 2)}), Value::list({who, 500, ""})}),
      Value::list({int256_t(-5), int256_t(5)}),
      Value::list({Value::list({"a", "bc"}), Value::list({}), Value::list({"def"})}),
      std::string(32, 'z')};
  EXPECT_EQ(decode(types, encode(types, values)), values);
  // A lone static value encodes to the same bytes as a one-item parameter list. A dynamic one
  // would not, since the list starts with an offset.
  EXPECT_EQ(decode({Type::uint()}, encode_value(Type::uint(), 7)).at(0).as_uint(), 7);
}

TEST(AbiDecode, RefusesMalformedData) {
  struct Case {
    std::string name;
    std::string types;
    std::string hex;
  };
  // Each row breaks one rule. For example, 0x80 as int8 would be 128, while -128 has to arrive as
  // ff...80; the length 0x21 claims 33 bytes where 32 follow; and the count of all f digits would
  // overflow if multiplied by the word size before being checked.
  for (const auto& c : std::vector<Case>{
           {"short word", "(uint256)", std::string(62, '0')},
           {"dirty uint8", "(uint8)", w("100")},
           {"bool 2", "(bool)", w("2")},
           {"dirty address", "(address)", w("1" + std::string(40, '0'))},
           {"bytes3 padding", "(bytes3)", r("6162636465")},
           {"int8 not sign-extended", "(int8)", w("80")},
           {"offset past the end", "(bytes)", w("40")},
           {"length past the end", "(bytes)", w("20") + w("21") + r("00")},
           {"huge array count", "(uint256[])", w("20") + std::string(64, 'f')},
           {"array longer than data", "(uint256[])", w("20") + w("3") + w("1")},
       }) {
    EXPECT_THROW(decode(c.types, hex_decode(c.hex)), AbiError) << c.name;
  }
}

TEST(AbiValue, AccessorsCheckTheKind) {
  EXPECT_THROW(Value("x").as_uint(), AbiError);
  EXPECT_THROW(Value(1).as_bool(), AbiError);
  // Sign is checked as well as kind: an integer is readable as either signed or unsigned if its
  // value fits.
  EXPECT_THROW(Value(-1).as_uint(), AbiError);
  EXPECT_EQ(Value(5u).as_int(), 5);
  EXPECT_THROW(Value(max_uint(256)).as_int(), AbiError);
}

}  // namespace
}  // namespace zavro::web3::abi
