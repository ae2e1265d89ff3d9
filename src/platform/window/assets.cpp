#include "platform/window/assets.hpp"

#include <string>

namespace zavro::platform::window {
namespace {

const Asset* exact(std::span<const Asset> assets, std::string_view path) {
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

}  // namespace

const Asset* find_asset(std::span<const Asset> assets, std::string_view path) {
  std::string base(path.empty() ? "/" : path);
  if (base.front() != '/') base.insert(base.begin(), '/');
  if (const Asset* a = exact(assets, base)) return a;
  if (const Asset* a = exact(assets, base + ".html")) return a;
  std::string dir = base.back() == '/' ? base.substr(0, base.size() - 1) : base;
  if (const Asset* a = exact(assets, dir + "/index.html")) return a;
  return exact(assets, "/index.html");
}

}  // namespace zavro::platform::window
