// Routing, Request and Response helpers: everything of the server that does
// not touch a socket.
#include "platform/http_server_routes.hpp"

#include <cstdio>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "platform/json.hpp"
#include "platform/log.hpp"

namespace zavro::platform::http_server {

namespace detail {

namespace {

// Decodes each sequence to its code point instead of checking only the bit patterns, because
// overlong forms and surrogates have well-formed bytes. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and
// passes; C0 80 gives 0, below the two-byte minimum of 0x80, and fails. Empty text is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // fails here before the loop reads past it.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto n = static_cast<unsigned char>(text[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// "/a/b" -> {"a", "b"}; "/" -> {}; "/a/" -> {"a", ""}.
std::vector<std::string_view> split_path(std::string_view path) {
  // The segments are views into the caller's path, which must stay alive and unchanged while they
  // are used.
  std::vector<std::string_view> out;
  if (path.empty() || path == "/") return out;
  if (path.front() == '/') path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Copies the segments, since a route outlives the pattern string it was registered with.
std::vector<std::string> split_pattern(const std::string& pattern) {
  std::vector<std::string> out;
  for (auto segment : split_path(pattern)) out.emplace_back(segment);
  return out;
}

// "{}" has no name and counts as a literal segment.
bool is_capture(const std::string& segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Matches the encoded path segments against a route; fills the decoded
// captures. Throws HttpError 400 on a capture that is not UTF-8.
bool match(const Route& route, const std::vector<std::string_view>& path,
           std::map<std::string, std::string>* captures) {
  if (route.segments.size() != path.size()) return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto& want = route.segments[i];
    if (is_capture(want)) {
      // "/rules/" splits into "rules" and an empty segment, so it does not match "/rules/{id}".
      if (path[i].empty()) return false;
    } else if (want != path[i]) {
      return false;
    }
  }
  // Captures are written only after every segment has matched, so a route that fails halfway
  // leaves nothing in the map.
  if (captures) {
    for (std::size_t i = 0; i < path.size(); ++i) {
      const auto& want = route.segments[i];
      if (!is_capture(want)) continue;
      // Decoding comes after splitting, so an encoded slash stays inside its segment:
      // "/rules/a%2Fb" captures "a/b". Literals are compared undecoded, so a pattern must spell
      // them as the client encodes them. The escapes are well formed here because parse_target()
      // has already parsed the whole target.
      auto decoded = boost::urls::pct_string_view(path[i]).decode();
      if (!valid_utf8(decoded)) throw HttpError(400, "Invalid URL: path segment is not valid UTF-8");
      (*captures)[want.substr(1, want.size() - 2)] = std::move(decoded);
    }
  }
  return true;
}

// `route` points into the table. When it is null, answer() uses the flags to choose between 400
// for a plain GET on a WebSocket route and, without a fallback, 405 for a known path or 404.
struct Dispatch {
  const Route* route = nullptr;
  bool path_known = false;
  bool plain_get_on_websocket = false;
};

// Routes are tried in the order they were added and the first fit wins, so "/rules/new" has to be
// registered before "/rules/{id}" to be reached.
Dispatch find_route(const RouteTable& table, Request& request, bool upgrade) {
  Dispatch out;
  auto segments = split_path(request.path);
  const Route* candidate = nullptr;
  for (const auto& route : table.routes) {
    if (!match(route, segments, nullptr)) continue;
    // Set before the method is compared: with only a GET route for "/rules/{id}", DELETE /rules/7
    // is a known path and DELETE /rules is not.
    out.path_known = true;
    if (route.method != request.method) continue;
    if (route.websocket == upgrade) {
      out.route = &route;
      break;
    }
    // Same path and method but the other kind. The search goes on, since a later route may be of
    // the right kind; a plain and a WebSocket route can thus share one path in either order.
    if (!candidate) candidate = &route;
  }
  if (!out.route && candidate) {
    if (candidate->websocket) {
      out.plain_get_on_websocket = true;
      return out;
    }
    out.route = candidate;  // an upgrade request to a plain route is served as HTTP
  }
  // The second pass decodes captures for the chosen route alone, so skipped routes neither add
  // names nor cause a 400.
  if (out.route) match(*out.route, segments, &request.captures);
  return out;
}

// Path and decoded query from the target; throws HttpError 400.
void parse_target(Request& request) {
  auto url = boost::urls::parse_origin_form(request.target);
  if (!url) throw HttpError(400, "Invalid URL: " + url.error().message());
  request.path = std::string(url->encoded_path());
  // Assignment makes the last value win: "?a=1&a=2" leaves "2". A key without a value is stored
  // with an empty string.
  for (auto param : url->params()) request.query[param.key] = param.value;
}

}  // namespace

// For callers that need the path and query without an exception. On a bad target both are left
// empty, whatever they held before.
bool split_target(Request& request) {
  try {
    parse_target(request);
    return true;
  } catch (const HttpError&) {
    request.path.clear();
    request.query.clear();
    return false;
  }
}

void RouteTable::add(std::string method, const std::string& pattern, AsyncHandler handler) {
  Route route;
  route.method = std::move(method);
  route.segments = split_pattern(pattern);
  route.handler = std::move(handler);
  routes.push_back(std::move(route));
}

AsyncWsGate waiting_gate(WsGate gate) {
  // An empty gate must stay empty: answer() tests the gate before calling it, and a lambda wrapped
  // around nothing would pass that test and then throw.
  if (!gate) return {};
  return [gate = std::move(gate)](const Request& request) -> Task<std::optional<Response>> {
    co_return gate(request);
  };
}

void RouteTable::add_websocket(const std::string& pattern, WsHandler session, WsGate gate) {
  add_websocket(pattern, std::move(session), waiting_gate(std::move(gate)));
}

void RouteTable::add_websocket(const std::string& pattern, WsHandler session, AsyncWsGate gate) {
  Route route;
  route.method = "GET";
  route.segments = split_pattern(pattern);
  route.websocket = true;
  route.session = std::move(session);
  route.gate = std::move(gate);
  routes.push_back(std::move(route));
}

// A coroutine that keeps references to its arguments, and the session it returns points into the
// table, so table, request and flag must outlive the call. Routing errors, handler errors and gate
// refusals all become an Answer here.
Task<Answer> answer(const RouteTable& table, Request& request, bool upgrade,
                    const std::atomic<bool>& stopped, const std::string& component) {
  Answer out;
  try {
    parse_target(request);
    auto found = find_route(table, request, upgrade);
    const AsyncHandler* handler = nullptr;
    const AsyncWsGate* gate = nullptr;
    if (found.plain_get_on_websocket) {
      // Thrown before the fallbacks are considered, so a fallback does not see a plain GET on a
      // WebSocket route.
      throw HttpError(400, "WebSocket upgrade expected");
    } else if (found.route && found.route->websocket) {
      out.session = &found.route->session;
      gate = &found.route->gate;
    } else if (found.route) {
      handler = &found.route->handler;
    } else if (upgrade && table.fallback_session) {
      out.session = &table.fallback_session;
      gate = &table.fallback_gate;
    } else if (table.fallback) {
      handler = &table.fallback;
    } else {
      out.response = Response::empty(found.path_known ? 405 : 404);
      co_return out;
    }
    // Checked after routing and just before user code, so that neither a gate nor a handler begins
    // once the server has stopped.
    if (stopped) {
      out.kind = Answer::Kind::drop;
      co_return out;
    }
    if (out.session) {
      std::optional<Response> refusal;
      if (*gate) refusal = co_await (*gate)(request);
      if (!refusal) {
        out.kind = Answer::Kind::upgrade;
        co_return out;
      }
      // A refused upgrade goes out as an ordinary response, so the session chosen above must be
      // withdrawn.
      out.session = nullptr;
      out.response = std::move(*refusal);
      co_return out;
    }
    out.response = co_await (*handler)(request);
    co_return out;
  } catch (const HttpError& e) {
    out.response = Response::text(e.what(), e.status);
    co_return out;
  } catch (const DropConnection&) {
    out.kind = Answer::Kind::drop;
    co_return out;
  } catch (const std::exception& e) {
    // While stopping, failures are expected from cancelled waits and are not logged.
    if (!stopped) {
      platform::log::line(component, fmt::format("handler for {} {} failed: {}", request.method, request.path, e.what()));
    }
  } catch (...) {
    if (!stopped) platform::log::line(component, fmt::format("handler for {} {} failed", request.method, request.path));
  }
  // A failure while the server stops is most likely the stop cancelling
  // what the handler waited for.
  out.session = nullptr;
  if (stopped) {
    out.kind = Answer::Kind::drop;
  } else {
    out.response = Response::text("Internal Server Error", 500);
  }
  co_return out;
}

}  // namespace detail

// --- Request, Response, helpers -----------------------------------------

std::optional<std::string> Request::header(std::string_view name) const {
  auto key = platform::text::to_lower(name);
  // lower_bound() finds the first of several equal names, and a multimap keeps those in arrival
  // order.
  auto it = headers.lower_bound(key);
  if (it == headers.end() || it->first != key) return std::nullopt;
  return it->second;
}

std::optional<std::string> Request::header_verbatim(std::string_view name) const {
  if (head.empty()) return header(name);
  const auto key = platform::text::to_lower(name);
  std::optional<std::string> found;
  std::size_t at = head.find("\r\n");  // past the request line
  // With "A: 1", a folded line " 2" and then the blank line, looking up "a" first finds " 1",
  // appends a line break and " 2", and stops at the blank line. Only the first header of that name
  // is read.
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    std::size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    const std::string_view line(head.data() + start, end - start);
    at = end == head.size() ? std::string::npos : end;
    if (line.empty()) break;
    const bool continued = line.front() == ' ' || line.front() == '\t';
    if (found) {
      if (!continued) break;
      *found += "\r\n";
      *found += line;
      continue;
    }
    // A folded line before the match belongs to some other header, and a colon in it must not be
    // taken for a header name.
    if (continued) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || platform::text::to_lower(line.substr(0, colon)) != key) continue;
    found = std::string(line.substr(colon + 1));
  }
  return found;
}

std::optional<std::string> Request::header_as_sent(std::string_view name) const {
  auto value = header_verbatim(name);
  if (!value || head.empty()) return value;
  const auto start = value->find_first_not_of(" \t");
  // A value of nothing but blanks has no first character to keep and becomes empty.
  value->erase(0, start == std::string::npos ? value->size() : start);
  return value;
}

std::string Request::capture(std::string_view name) const {
  auto it = captures.find(std::string(name));
  return it == captures.end() ? std::string() : it->second;
}

Response Response::json(const nlohmann::json& value, unsigned status) {
  Response out;
  out.status = status;
  out.headers.emplace_back("Content-Type", "application/json");
  // dump() throws on a string that is not valid UTF-8; inside a handler, answer() turns that into
  // a 500.
  out.body = value.dump();
  return out;
}

Response Response::text(std::string body, unsigned status) {
  Response out;
  out.status = status;
  out.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  out.body = std::move(body);
  return out;
}

Response Response::empty(unsigned status) {
  Response out;
  out.status = status;
  return out;
}

Response& Response::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

nlohmann::json json_body(const Request& request) {
  auto type = platform::text::to_lower(request.header("content-type").value_or(""));
  // Without a semicolon find() gives npos and the whole value stays. "application/json ;
  // charset=utf-8" leaves a trailing blank, which the loop below removes.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  // "application/" and "+json" are 12 and 5 characters, so more than 17 means there is a name
  // between them: "application/problem+json" passes, "application/+json" does not.
  const bool is_json =
      type == "application/json" ||
      (type.starts_with("application/") && type.ends_with("+json") && type.size() > 17);
  if (!is_json) throw HttpError(415, "Expected request with `Content-Type: application/json`");
  try {
    return platform::json::parse_outside(request.body);
  } catch (const nlohmann::json::parse_error& e) {
    throw HttpError(400, std::string("Failed to parse the request body as JSON: ") + e.what());
  }
}

}  // namespace zavro::platform::http_server
