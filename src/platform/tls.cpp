// TLS client set-up shared by the HTTP and WebSocket clients. Verification
// is always on: there is deliberately no switch that turns it off.

#include <map>
#include <mutex>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/net_detail.hpp"

namespace zavro::platform::net_detail::tls {

namespace ssl = boost::asio::ssl;

namespace {

std::shared_ptr<ssl::context> build_context(std::string_view extra_ca_pem) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  // A machine without a CA store still works with the extra certificates.
  boost::system::error_code ignored;
  ctx->set_default_verify_paths(ignored);
  if (!extra_ca_pem.empty()) {
    boost::system::error_code ec;
    ctx->add_certificate_authority(boost::asio::buffer(extra_ca_pem.data(), extra_ca_pem.size()), ec);
    if (ec) throw std::invalid_argument(fmt::format("invalid extra CA certificate: {}", ec.message()));
  }
  return ctx;
}

}  // namespace

std::shared_ptr<ssl::context> client_context(std::string_view extra_ca_pem) {
  // Loading the system store costs tens of milliseconds, and some callers
  // build a client per call: contexts are kept for the life of the process,
  // one per set of extra certificates (in practice one, plus tests' CA).
  // Never destroyed: freeing an SSL_CTX after OpenSSL's own exit clean-up
  // would crash at exit.
  static std::mutex mutex;
  static auto* cache = new std::map<std::string, std::shared_ptr<ssl::context>, std::less<>>;
  std::lock_guard lock(mutex);
  if (auto found = cache->find(extra_ca_pem); found != cache->end()) return found->second;
  auto ctx = build_context(extra_ca_pem);
  cache->emplace(std::string(extra_ca_pem), ctx);
  return ctx;
}

void expect_peer(SSL* ssl, const Target& target) {
  bool ok = true;
  if (target.host_is_ip) {
    // SNI carries names only; an address is checked against the IP entries.
    ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()) == 1;
  } else {
    ok = SSL_set_tlsext_host_name(ssl, target.host.c_str()) == 1 && SSL_set1_host(ssl, target.host.c_str()) == 1;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  if (!ok)
    throw Failure(Failure::Step::tls, fmt::format("cannot set up TLS for host {}", target.host), {});
}

std::string handshake_failure(const boost::system::error_code& ec, SSL* ssl) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK)
    return fmt::format("certificate verification failed: {}", X509_verify_cert_error_string(verify));
  return ec.message();
}

}  // namespace zavro::platform::net_detail::tls
