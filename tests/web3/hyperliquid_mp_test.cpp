// The MessagePack encoding of action values, form by form at every boundary.

#include "web3/hyperliquid_mp.hpp"

#include <gtest/gtest.h>

#include "platform/crypto.hpp"

namespace zavro::web3::hyperliquid {
namespace {

using platform::crypto::hex_encode;

// Checks the exact bytes an Mp value encodes to, and its JSON form. The table walks the sizes at
// which the encoder must switch to a longer header, and the tests after it compare whole encodings
// through hex_of(). Map entries are encoded in the order they were added while JSON sorts them, so
// the two forms of one value can differ in order.
std::string hex_of(const Mp& value) { return hex_encode(value.encode()); }

struct Case {
  std::string name;
  Mp value;
  std::string prefix_hex;  // the encoding starts with these bytes
  std::size_t size;        // and has this many bytes in all
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MpForms : public ::testing::TestWithParam<Case> {};

TEST_P(MpForms, SmallestFormAtEachBoundary) {
  const auto& c = GetParam();
  const auto bytes = c.value.encode();
  // A long payload is not spelled out in the table; the size check then catches missing or extra
  // bytes. The length given to substr is in hex digits, two per byte.
  EXPECT_EQ(hex_encode(bytes).substr(0, c.prefix_hex.size()), c.prefix_hex);
  EXPECT_EQ(bytes.size(), c.size);
}

// Each item is the one byte 01, so 16 items behind a 3-byte header make 19 bytes.
Mp::Array items(std::size_t n) { return Mp::Array(n, Mp(1u)); }
Mp::Map entries(std::size_t n) {
  Mp::Map m;
  // Mp::Map keeps repeated keys, so this gives n entries of 3 bytes each (a1 6b c3); 16 of them
  // behind a 3-byte header make 51 bytes.
  for (std::size_t i = 0; i < n; ++i) m.emplace_back("k", Mp(true));
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, MpForms,
    ::testing::Values(
        Case{"int_0", 0u, "00", 1}, Case{"int_127", 127u, "7f", 1}, Case{"int_128", 128u, "cc80", 2},
        Case{"int_255", 255u, "ccff", 2}, Case{"int_256", 256u, "cd0100", 3},
        Case{"int_65535", 65535u, "cdffff", 3}, Case{"int_65536", 65536u, "ce00010000", 5},
        Case{"int_4294967295", 4294967295ull, "ceffffffff", 5},
        Case{"int_4294967296", 4294967296ull, "cf0000000100000000", 9},
        Case{"text_0", "", "a0", 1}, Case{"text_31", std::string(31, 'x'), "bf", 32},
        Case{"text_32", std::string(32, 'x'), "d920", 34}, Case{"text_255", std::string(255, 'x'), "d9ff", 257},
        Case{"text_256", std::string(256, 'x'), "da0100", 259},
        Case{"text_65535", std::string(65535, 'x'), "daffff", 65538},
        Case{"bool_false", false, "c2", 1}, Case{"bool_true", true, "c3", 1},
        Case{"array_0", Mp::array({}), "90", 1}, Case{"array_15", Mp::array(items(15)), "9f", 16},
        Case{"array_16", Mp::array(items(16)), "dc0010", 19},
        Case{"map_15", Mp::map(entries(15)), "8f", 1 + 15 * 3}, Case{"map_16", Mp::map(entries(16)), "de0010", 3 + 16 * 3}),
    [](const auto& info) { return info.param.name; });

TEST(Mp, CancelMapBytes) {
  // 81 is a map of one entry, a4 starts a 4-byte text and a6 a 6-byte text.
  EXPECT_EQ(hex_of(Mp::map({{"type", "cancel"}})), "81a474797065a663616e63656c");
}

TEST(Mp, MapsKeepInsertionOrderWhileJsonSortsKeys) {
  const Mp action = Mp::map({{"type", "order"}, {"orders", Mp::array({})}});
  // "type" is hashed before "orders".
  EXPECT_EQ(hex_of(action), "82a474797065a56f72646572a66f72646572739" "0");
  EXPECT_EQ(action.to_json().dump(), R"({"orders":[],"type":"order"})");
  // A repeated key: the later entry wins in JSON; both are encoded.
  const Mp twice = Mp::map({{"a", 1u}, {"a", 2u}});
  EXPECT_EQ(twice.to_json().dump(), R"({"a":2})");
  // The header 82 counts both entries although JSON keeps one.
  EXPECT_EQ(hex_of(twice), "82a16101a16102");
}

TEST(Mp, JsonOfEveryKind) {
  const Mp v = Mp::map({{"s", "x"}, {"n", 4294967296ull}, {"b", false}, {"l", Mp::array({1u, "2", true})}});
  EXPECT_EQ(v.to_json().dump(), R"({"b":false,"l":[1,"2",true],"n":4294967296,"s":"x"})");
}

TEST(Mp, RefusesWhatTheFormatCannotHold) {
  EXPECT_THROW(Mp(-1), std::invalid_argument);
  // A negative number is refused on construction, but an oversized text or array only when
  // encoded: 65536 does not fit the 16-bit length, the widest this encoder uses.
  EXPECT_THROW(Mp(std::string(65536, 'x')).encode(), std::length_error);
  EXPECT_THROW(Mp::array(items(65536)).encode(), std::length_error);
}

}  // namespace
}  // namespace zavro::web3::hyperliquid
