#pragma once
// The bridge's HTTP server for the paired companion app: the route table,
// the pairing-token check every handler applies after the request's own
// parts were read, and the handlers of the read and order routes.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/app_handle.hpp"
#include "platform/http_server.hpp"
#include "platform/runtime.hpp"

namespace boost::asio {
class io_context;
}

namespace zavro::bridge::server {

using platform::http_server::Request;
using platform::http_server::Response;

inline constexpr const char* kVersion = "0.1.2";

// The route table, in the order it is registered; nothing else is served.
struct RouteSpec {
  const char* method;
  const char* pattern;
  bool websocket = false;
};
inline constexpr RouteSpec kRoutes[] = {
    {"GET", "/status"},          {"GET", "/snapshot"},          {"GET", "/rules"},
    {"POST", "/rules"},          {"PUT", "/rules/{id}"},        {"DELETE", "/rules/{id}"},
    {"POST", "/rules/{id}/toggle"}, {"GET", "/orders"},         {"GET", "/markets"},
    {"POST", "/order"},          {"GET", "/live", true},
};

// True when the request's first "authorization" header is exactly "Bearer "
// and the pairing token held in memory (bridge::token::held); never reads
// the vault, so it runs on the connection's own thread.
bool check_bearer(const Request& request);
// The same check, or what the server's trust check already said of the
// request.
platform::runtime::Task<bool> authorized_request(const Request& request);

// The bridge's own lane (platform::runtime::lane): its server, its
// handlers and their blocking calls run there.
boost::asio::io_context& lane();

// Registers every route of the bridge on `server`.
void install_routes(platform::http_server::Server& server, const platform::AppHandle& app);

// What the bridge serves with: a connection that has not sent its first
// request within 5 s is let go, one peer address holds at most 16
// connections, and connections waiting for a request give way to new ones
// (platform::http_server::Options), so a host on the network that holds
// idle connections cannot lock the paired phone out.
platform::http_server::Options limits();

// A started server with every route, on the shared runtime; `limits` gives
// the server's bounds (time-outs, queues), its address and port are set
// here. Throws std::system_error when the address cannot be bound.
std::unique_ptr<platform::http_server::Server> listen(const platform::AppHandle& app, std::uint16_t port,
                                                      std::string address = "0.0.0.0",
                                                      platform::http_server::Options limits = {});

// The server task: binds 0.0.0.0:port, logs, advertises the service over
// mDNS and serves for the rest of the process; a bind failure is logged and
// ends it.
platform::runtime::Task<void> spawn(platform::AppHandle app, std::uint16_t port);

}  // namespace zavro::bridge::server
