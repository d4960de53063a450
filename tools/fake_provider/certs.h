// The fake provider's certificates: a test CA that clients are told to
// trust, and server certificates for the TLS side, good and deliberately bad.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

enum class CertMode {
  kValid,      // names the provider's hosts, signed by the test CA
  kWrongHost,  // signed by the test CA, but only for wrong.example
  kUnknownCa,  // names the provider's hosts, signed by a CA nobody trusts
};

// One server TLS configuration per mode, made once and shared by all
// connections.
class TlsContexts {
 public:
  // dnsNames: the names a Valid certificate carries (wildcards allowed).
  explicit TlsContexts(const std::vector<std::string>& dnsNames);

  // PEM of the test CA.
  const std::string& CaPem() const { return caPem_; }
  SSL_CTX* Get(CertMode mode) const;

 private:
  struct Free {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  };
  using Context = std::unique_ptr<SSL_CTX, Free>;

  std::string caPem_;
  Context valid_;
  Context wrongHost_;
  Context unknownCa_;
};
