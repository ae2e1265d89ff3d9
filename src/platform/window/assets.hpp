#pragma once
// The web assets compiled into the program (generated at build time from the
// interface's asset folder, each file Brotli-compressed) and how a request
// path finds one.

#include <cstddef>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>

namespace zavro::platform::window {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // "text/html"
  std::string_view bytes;  // Brotli-compressed (RFC 7932)
  std::size_t size = 0;    // of the file as served
};

struct AssetError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file's bytes as the build's output folder held them. Throws
// AssetError when the stored bytes do not decode to `size` bytes.
std::string decompress(const Asset& asset);

// The generated table, sorted by path.
std::span<const Asset> embedded_assets();

// Looks `path` up as itself, then with ".html", then with "/index.html"
// appended, and finally falls back to "/index.html", so every path outside
// the table yields the page. Null only when the table has no page at all.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

}  // namespace zavro::platform::window
