/*
 * Finds an embedded file for a request path by binary search over the sorted table, and unpacks
 * its Brotli bytes.
 */
#include "platform/window/assets.hpp"

#include <cstdint>
#include <string>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace zavro::platform::window {
namespace {

// Needs the table sorted by path; on an unsorted one the search can miss entries that exist.
const Asset* exact(std::span<const Asset> assets, std::string_view path) {
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

std::string decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // Holds the buffer's capacity going in and the byte count coming out. Longer output fails to
  // decode, and shorter output is caught by the comparison.
  std::size_t written = out.size();
  const auto result = BrotliDecoderDecompress(asset.bytes.size(), reinterpret_cast<const uint8_t*>(asset.bytes.data()),
                                              &written, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) {
    throw AssetError(fmt::format("embedded asset {} does not decode", asset.path));
  }
  return out;
}

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  std::string base(path.empty() ? "/" : path);
  if (base.front() != '/') base.insert(base.begin(), '/');
  if (const Asset* a = exact(assets, base)) return a;
  if (const Asset* a = exact(assets, base + ".html")) return a;
  // Dropping the slash avoids a double one: "/docs/" becomes "/docs/index.html", and "/" becomes
  // "/index.html".
  std::string dir = base.back() == '/' ? base.substr(0, base.size() - 1) : base;
  if (const Asset* a = exact(assets, dir + "/index.html")) return a;
  return exact(assets, "/index.html");
}

}  // namespace zavro::platform::window
