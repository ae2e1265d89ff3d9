#pragma once
// Throwaway certificates for TLS tests, made with OpenSSL once per test
// process: a CA that only the client under test trusts, a server certificate
// for 127.0.0.1 and localhost signed by it, and for refusal tests a second,
// untrusted CA with its own server certificate and a certificate for another
// host name signed by the trusted CA.

#include <string>

namespace zavro::fakes {

struct CertKey {
  std::string cert_pem;  // the leaf certificate
  std::string key_pem;   // its private key (PKCS#8)
};

class TestCa {
 public:
  // Generated on first use, then shared by every test of the process.
  static const TestCa& get();

  // What a client under test adds as its trusted CA.
  const std::string& ca_pem() const { return ca_pem_; }
  // subjectAltName IP:127.0.0.1, DNS:localhost; signed by ca_pem().
  const CertKey& server() const { return server_; }
  // Signed by ca_pem() but only for DNS:wrong.example: must fail the host check.
  const CertKey& wrong_host() const { return wrong_host_; }
  // For 127.0.0.1 and localhost, but signed by untrusted_ca_pem().
  const CertKey& untrusted_server() const { return untrusted_server_; }
  const std::string& untrusted_ca_pem() const { return untrusted_ca_pem_; }

 private:
  TestCa();
  std::string ca_pem_;
  CertKey server_;
  CertKey wrong_host_;
  std::string untrusted_ca_pem_;
  CertKey untrusted_server_;
};

}  // namespace zavro::fakes
