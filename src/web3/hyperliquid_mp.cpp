/*
 * Turns an Mp value into MessagePack bytes for signing and into JSON for sending. Both walk the
 * variant recursively, arrays and maps calling back into their items, while the small put_ helpers
 * write the headers. The bytes are hashed, so choosing another header width or entry order would
 * change the signature even though the value is the same.
 */
#include "web3/hyperliquid_mp.hpp"

namespace zavro::web3::hyperliquid {

namespace {

// Writes the lowest `bytes` bytes of the value, highest first: 300 in 2 bytes becomes 01 2c.
void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The helpers write counts of at most 16 bits, so a longer one would be cut off silently without
// this check.
void check_length(std::size_t n, const char* what) {
  if (n > 0xffff) throw std::length_error(std::string(what) + " too long for an action (over 65,535)");
}

// The length is in bytes, not characters. "a" becomes a1 61, and a text of 40 bytes starts with d9
// 28.
void put_text(std::string& out, const std::string& text) {
  const auto n = text.size();
  check_length(n, "text");
  if (n < 32) {
    out.push_back(static_cast<char>(0xa0 | n));
  } else if (n <= 0xff) {
    out.push_back(static_cast<char>(0xd9));
    put_be(out, n, 1);
  } else {
    out.push_back(static_cast<char>(0xda));
    put_be(out, n, 2);
  }
  out += text;
}

// Below 128 the number is its own byte; 128 becomes cc 80 and 300 becomes cd 01 2c.
void put_integer(std::string& out, std::uint64_t n) {
  if (n < 128) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xff) {
    out.push_back(static_cast<char>(0xcc));
    put_be(out, n, 1);
  } else if (n <= 0xffff) {
    out.push_back(static_cast<char>(0xcd));
    put_be(out, n, 2);
  } else if (n <= 0xffffffffULL) {
    out.push_back(static_cast<char>(0xce));
    put_be(out, n, 4);
  } else {
    out.push_back(static_cast<char>(0xcf));
    put_be(out, n, 8);
  }
}

// Arrays and maps share the layout: a fix form up to 15, else a 16-bit count.
void put_count(std::string& out, std::size_t n, unsigned fix, unsigned wide, const char* what) {
  check_length(n, what);
  if (n <= 15) {
    out.push_back(static_cast<char>(fix | n));
  } else {
    // 20 items in an array give dc 00 14, while 2 would give the single byte 92.
    out.push_back(static_cast<char>(wide));
    put_be(out, n, 2);
  }
}

}  // namespace

void Mp::encode(std::string& out) const {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          put_text(out, v);
        } else if constexpr (std::is_same_v<V, std::uint64_t>) {
          put_integer(out, v);
        } else if constexpr (std::is_same_v<V, bool>) {
          out.push_back(static_cast<char>(v ? 0xc3 : 0xc2));
        } else if constexpr (std::is_same_v<V, Array>) {
          put_count(out, v.size(), 0x90, 0xdc, "array");
          for (const auto& item : v) item.encode(out);
        } else {
          // This branch is the map. A type added to Storage would land here unless it gets its own
          // branch.
          put_count(out, v.size(), 0x80, 0xde, "map");
          for (const auto& [key, value] : v) {
            put_text(out, key);
            value.encode(out);
          }
        }
      },
      v_);
}

std::string Mp::encode() const {
  std::string out;
  encode(out);
  return out;
}

nlohmann::json Mp::to_json() const {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Array>) {
          nlohmann::json out = nlohmann::json::array();
          for (const auto& item : v) out.push_back(item.to_json());
          return out;
        } else if constexpr (std::is_same_v<V, Map>) {
          nlohmann::json out = nlohmann::json::object();
          // A repeated key is overwritten here, but encode() writes both entries.
          for (const auto& [key, value] : v) out[key] = value.to_json();
          return out;
        } else {
          return nlohmann::json(v);
        }
      },
      v_);
}

}  // namespace zavro::web3::hyperliquid
