#pragma once
// The web assets compiled into the program (generated at build time from the
// interface's asset folder) and how a request path finds one.

#include <span>
#include <string_view>

namespace zavro::platform::window {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // "text/html"
  std::string_view bytes;
};

// The generated table, sorted by path.
std::span<const Asset> embedded_assets();

// Looks `path` up as itself, then with ".html", then with "/index.html"
// appended, and finally falls back to "/index.html", so every path outside
// the table yields the page. Null only when the table has no page at all.
const Asset* find_asset(std::span<const Asset> assets, std::string_view path);

}  // namespace zavro::platform::window
