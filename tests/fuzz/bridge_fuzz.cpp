// libFuzzer target for what a phone sends the bridge: request targets
// against the bridge's route table, the order and rule bodies, and the live
// stream's subscribe messages. Nothing may crash; the route table answers
// 404 exactly when no route has the path and 405 exactly when a route has
// the path under another method; a rule body that reads becomes a rule.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "bridge/server.hpp"
#include "bridge/server_rules.hpp"
#include "bridge/stream.hpp"
#include "platform/http_server_routes.hpp"

namespace hs = zavro::platform::http_server;
namespace server = zavro::bridge::server;

namespace {

const hs::detail::RouteTable& table() {
  static const hs::detail::RouteTable t = [] {
    hs::detail::RouteTable out;
    for (const auto& entry : server::kRoutes) {
      if (entry.websocket) {
        out.add_websocket(entry.pattern, hs::WsHandler{}, hs::WsGate{});
      } else {
        out.add(entry.method, entry.pattern, [](const hs::Request&) -> hs::Task<hs::Response> {
          co_return hs::Response::empty(200);
        });
      }
    }
    return out;
  }();
  return t;
}

// Whether some route has this path, and whether one has it under `method`.
std::pair<bool, bool> known(const std::string& path, const std::string& method) {
  auto segments = [](std::string_view p) {
    std::vector<std::string_view> out;
    if (p.empty() || p == "/") return out;
    if (p.front() == '/') p.remove_prefix(1);
    for (;;) {
      auto slash = p.find('/');
      out.push_back(p.substr(0, slash));
      if (slash == std::string_view::npos) break;
      p.remove_prefix(slash + 1);
    }
    return out;
  };
  const auto got = segments(path);
  bool any = false, same = false;
  for (const auto& entry : server::kRoutes) {
    const auto want = segments(entry.pattern);
    if (want.size() != got.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < want.size() && match; ++i) {
      match = want[i].starts_with("{") ? !got[i].empty() : want[i] == got[i];
    }
    if (!match) continue;
    any = true;
    same = same || entry.method == method;
  }
  return {any, same};
}

void route(std::string_view input) {
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return;
  hs::Request request;
  request.method = std::string(input.substr(0, newline));
  request.target = std::string(input.substr(newline + 1));
  std::atomic<bool> stopped{false};
  hs::detail::Answer answer;
  boost::asio::io_context io;
  auto run = [&]() -> hs::Task<void> { answer = co_await hs::detail::answer(table(), request, false, stopped, "bridge"); };
  boost::asio::co_spawn(io, run(), boost::asio::detached);
  io.run();
  const auto status = answer.response.status;
  if (status == 400) return;  // a target that does not parse, or not UTF-8 in a segment
  const auto [any, same] = known(request.path, request.method);
  if (status == 404 && any) std::abort();
  if (status == 405 && (!any || same)) std::abort();
  if (status == 200 && !same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 5) {
      case 0:
        route(text);
        break;
      case 1: {
        auto rule = server::build_rule("m1-1", server::read_create_rule(text));
        if (rule.type != "price_trigger" || !rule.trigger || !rule.action) std::abort();
        break;
      }
      case 2:
        server::read_toggle(text);
        break;
      case 3:
        server::read_order_payload(text);
        break;
      default:
        if (auto map = zavro::bridge::stream::parse_subscribe(text)) {
          for (const auto& [venue, pairs] : *map) {
            for (const auto& pair : pairs) {
              if (!zavro::bridge::stream::subscribed(*map, venue, pair)) std::abort();
              zavro::bridge::stream::norm_upper(pair);
            }
          }
        }
        break;
    }
  } catch (const hs::HttpError& e) {
    if (e.status != 422) std::abort();  // readers refuse only with the data-error status
  }
  return 0;
}
