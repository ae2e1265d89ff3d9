#pragma once
// Internal to the server: the route table and what answers a request. No
// Asio or Beast here beyond the awaitable, so routing compiles in moments.

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_server.hpp"
#include "platform/text.hpp"

namespace zavro::platform::http_server::detail {

// A gate that decides at once, as one that may wait; nothing stays nothing.
AsyncWsGate waiting_gate(WsGate gate);

struct Route {
  std::string method;
  std::vector<std::string> segments;  // "{name}" marks a capture
  bool websocket = false;
  AsyncHandler handler;
  WsHandler session;
  AsyncWsGate gate;
};

struct RouteTable {
  std::vector<Route> routes;
  AsyncHandler fallback;
  WsHandler fallback_session;
  AsyncWsGate fallback_gate;

  void add(std::string method, const std::string& pattern, AsyncHandler handler);
  void add_websocket(const std::string& pattern, WsHandler session, AsyncWsGate gate);
  void add_websocket(const std::string& pattern, WsHandler session, WsGate gate);
};

// Fills the request's path and query from its target; false (and both
// left empty) when the target is no URL.
bool split_target(Request& request);

// What a request gets.
struct Answer {
  enum class Kind { respond, drop, upgrade };
  Kind kind = Kind::respond;
  Response response{};
  const WsHandler* session = nullptr;  // for an accepted upgrade
};

// Fills the request's path and query from its target, finds its route and
// runs the gate or the handler. Handler failures become answers (500, or the
// HttpError's status); once `stopped` is set nothing more is started and a
// failure just drops the connection.
Task<Answer> answer(const RouteTable& table, Request& request, bool upgrade,
                    const std::atomic<bool>& stopped, const std::string& component);

}  // namespace zavro::platform::http_server::detail
