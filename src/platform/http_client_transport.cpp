// Transport steps shared by the HTTP and WebSocket clients: URL parsing,
// name resolution and TCP connect under the caller's deadline.

#include <algorithm>
#include <cctype>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include "platform/net_detail.hpp"
#include "platform/text.hpp"

namespace zavro::platform::net_detail {

namespace {

using platform::text::iequals;

// Turns a URL into a Target and opens a TCP connection to it. parse_target checks the URL and
// derives every string the later steps need; connect_tcp then resolves the host and connects, with
// one deadline over both. Bad URLs surface as std::invalid_argument, network trouble as a Failure
// naming the step. shown_url and is_loopback_host stand apart and work on plain text, without any
// name lookup.
bool valid_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

std::string shown_url(std::string_view url) {
  std::string_view kept = url.substr(0, url.find_first_of("?#"));
  // Credentials before an "@" in the authority are never shown either.
  std::string without_userinfo;
  if (auto start = kept.find("://"); start != std::string_view::npos) {
    start += 3;
    auto end = std::min(kept.find('/', start), kept.size());
    // The search stops at the first slash, so an "@" in the path stays. Taking the last "@" drops
    // a password that itself contains one.
    if (auto at = kept.substr(start, end - start).rfind('@'); at != std::string_view::npos) {
      without_userinfo = std::string(kept.substr(0, start)) + std::string(kept.substr(start + at + 1));
      kept = without_userinfo;
    }
  }
  constexpr std::size_t kMaxShown = 200;
  std::string out(kept.substr(0, kMaxShown));
  if (kept.size() > kMaxShown) out += "...";
  // A message is one line; control characters would break it.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

Target parse_target(std::string_view url, std::string_view plain_scheme, std::string_view tls_scheme) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) throw std::invalid_argument("not an absolute URL");
  boost::urls::url_view u = *parsed;

  Target t;
  if (iequals(u.scheme(), plain_scheme)) {
    t.scheme = std::string(plain_scheme);
  } else if (iequals(u.scheme(), tls_scheme)) {
    t.scheme = std::string(tls_scheme);
    t.tls = true;
  } else {
    throw std::invalid_argument(fmt::format("unsupported scheme \"{}\" (expected {} or {})",
                                            std::string_view(u.scheme()), plain_scheme, tls_scheme));
  }
  if (!u.has_authority()) throw std::invalid_argument("no host");
  if (u.has_userinfo()) throw std::invalid_argument("credentials in the URL are not supported");

  // The host as URLs and headers write it: IPv6 in brackets, while t.host keeps the bare address
  // for the resolver.
  std::string bracketed;
  switch (u.host_type()) {
    case boost::urls::host_type::ipv4:
      t.host = u.host_ipv4_address().to_string();
      t.host_is_ip = true;
      bracketed = t.host;
      break;
    case boost::urls::host_type::ipv6:
      t.host = u.host_ipv6_address().to_string();
      t.host_is_ip = true;
      bracketed = "[" + t.host + "]";
      break;
    case boost::urls::host_type::name:
      t.host = platform::text::to_lower(u.host_name());
      if (!valid_host_name(t.host)) throw std::invalid_argument("bad host name");
      bracketed = t.host;
      break;
    default:
      throw std::invalid_argument("unsupported host form");
  }
  if (t.host.empty()) throw std::invalid_argument("no host");

  const std::uint16_t default_port = t.tls ? 443 : 80;
  t.port = default_port;
  if (u.has_port() && !u.port().empty()) {
    std::string_view digits = u.port();
    unsigned long value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Stopping here keeps a long digit string from overflowing value.
      if (value > 65535) break;
    }
    // The length check also refuses padded ports: "00080" passes as 80, "000080" does not.
    if (digits.size() > 5 || value == 0 || value > 65535) throw std::invalid_argument("bad port");
    t.port = static_cast<std::uint16_t>(value);
  }

  // The default port is left out: https on 443 gives "h", on 8443 "h:8443".
  t.host_header = t.port == default_port ? bracketed : fmt::format("{}:{}", bracketed, t.port);
  std::string_view path = u.encoded_path();
  t.target = path.empty() ? "/" : std::string(path);
  if (t.target.front() != '/') throw std::invalid_argument("path must start with \"/\"");
  if (u.has_query()) {
    t.target += '?';
    t.target += std::string_view(u.encoded_query());
  }
  // Leaves out the query, which may hold secrets, so this form can go into messages.
  t.shown = fmt::format("{}://{}{}", t.scheme, t.host_header, path);
  t.origin = fmt::format("{}://{}:{}", t.scheme, bracketed, t.port);
  return t;
}

bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost")) return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

namespace {

// Brackets an IPv6 address so its colons cannot be confused with the one before the port.
std::string authority(const Target& t) {
  return t.host_is_ip && t.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", t.host, t.port)
                                                             : fmt::format("{}:{}", t.host, t.port);
}

}  // namespace

// Returns normally only once the stream is connected; every failure it detects is thrown as a
// Failure. The stream's expiry is still set on return, so the caller must renew or clear it.
boost::asio::awaitable<void> connect_tcp(boost::beast::tcp_stream& stream, const Target& target,
                                         Deadline deadline, bool loopback_only) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

  if (std::chrono::steady_clock::now() >= deadline)
    throw Failure(Failure::Step::timeout, "out of time before connecting", {});

  // The resolver has no deadline of its own: a timer cancels it. Both live on
  // the stream's executor, so the flag needs no lock.
  auto resolver = std::make_shared<tcp::resolver>(stream.get_executor());
  // Shared with the timer's handler, which may still run after this coroutine has finished.
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(stream.get_executor());
  timer.expires_at(deadline);
  timer.async_wait([resolver, expired](boost::system::error_code ec) {
    // A cancelled wait ends with an error: the lookup finished first, so the flag stays false.
    if (ec) return;
    *expired = true;
    resolver->cancel();
  });
  auto flags = tcp::resolver::numeric_service;
  // An address literal is only parsed, never looked up as a name.
  if (target.host_is_ip) flags |= tcp::resolver::numeric_host;
  auto [resolve_ec, results] =
      co_await resolver->async_resolve(target.host, std::to_string(target.port), flags, tuple_awaitable);
  timer.cancel();
  // Checked before resolve_ec, because the timer's cancel makes the lookup fail too and that would
  // read as an unknown host.
  if (*expired) throw Failure(Failure::Step::timeout, "resolving " + target.host, {});
  if (resolve_ec)
    throw Failure(Failure::Step::resolve,
                  fmt::format("could not resolve host {} ({})", target.host, resolve_ec.message()),
                  resolve_ec.message());

  std::vector<tcp::endpoint> endpoints;
  // With loopback_only the filter works on resolved addresses, so the host name alone proves
  // nothing; a name with mixed results keeps just its loopback ones.
  for (const auto& entry : results)
    if (!loopback_only || entry.endpoint().address().is_loopback()) endpoints.push_back(entry.endpoint());
  if (endpoints.empty())
    throw Failure(Failure::Step::resolve,
                  fmt::format("host {} has no {}address", target.host, loopback_only ? "loopback " : ""), {});

  // One expiry covers the attempts on all endpoints together, which are tried in turn until one
  // connects.
  stream.expires_at(deadline);
  auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, tuple_awaitable);
  if (connect_ec == boost::beast::error::timeout)
    throw Failure(Failure::Step::timeout, "connecting to " + authority(target), {});
  if (connect_ec == asio::error::connection_refused)
    throw Failure(Failure::Step::connect, fmt::format("connection refused by {}", authority(target)),
                  connect_ec.message());
  if (connect_ec)
    throw Failure(Failure::Step::connect,
                  fmt::format("could not connect to {}: {}", authority(target), connect_ec.message()),
                  connect_ec.message());
}

}  // namespace zavro::platform::net_detail
