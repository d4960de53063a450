// A stand-in for the provider, run inside a test (or as the fake-provider
// program): an HTTP proxy on 127.0.0.1 that serves the provider's API over
// TLS itself, with a test CA, in-memory connections and per-test faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certs.h"
#include "messages.h"
#include "peer_backend.h"
#include "provider.h"
#include "server.h"

struct FakeProviderOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  // Where ca.pem is written; empty: a fresh temporary directory that is
  // removed again with the provider.
  std::string stateDir;
  Account account;
  std::string endpoint = "198.51.100.7:51820";  // the WireGuard server, for the default backend
  CertMode certMode = CertMode::kValid;
  // Admits and removes peers; null: in memory.
  std::shared_ptr<PeerBackend> backend;
  // One line per request and refused tunnel on standard error.
  bool log = false;
};

// An answer in place of the provider's own.
struct Reply {
  int status = 200;
  std::optional<std::string> reason;  // absent: the usual phrase; "" sends none
  std::string body;
  HeaderList headers;  // Content-Length is added
  std::string code;    // sent in place of the status number when not empty ("200junk")
};

// A per-test change of behaviour for the requests it matches. The answer is
// the reply if one is given, else the provider's own (which may register or
// delete a connection); delay, delivery and padding then apply to it.
struct Override {
  std::string method;       // empty: any
  std::string path;         // the path without query; empty: any
  bool pathPrefix = false;  // path is a prefix, not the whole path
  std::string host;         // empty: any; else the Host header's name, any case
  bool once = false;        // removed after its first match
  std::optional<Reply> reply;
  std::chrono::milliseconds delay{0};
  Delivery delivery = Delivery::kNormal;
  std::size_t padBodyTo = 0;  // leading blanks make the body this long (still the same JSON)
};

// A request as the provider received it, with the tunnel it came through.
struct RecordedRequest : HttpRequest {
  std::string connectTarget;  // "api.quorvix.io:443"
  std::string sni;
  int tlsConnection = 0;  // which handshake's connection carried it (1, 2, ...)
};

class FakeProvider {
 public:
  explicit FakeProvider(FakeProviderOptions options = {});
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::uint16_t Port() const { return server_->Port(); }
  std::string ProxyUrl() const;  // "http://127.0.0.1:PORT"
  std::string CaFile() const;    // PEM of the test CA
  const std::string& StateDir() const { return stateDir_; }

  // Points a child process's environment at this provider: HTTPS_PROXY and
  // SSL_CERT_FILE set, every other proxy setting removed.
  void ConfigureEnv(std::map<std::string, std::string>& env) const;
  // The same for anything with options.env, such as a CliSandbox.
  template <class Sandbox>
  void Configure(Sandbox& sandbox) const {
    ConfigureEnv(sandbox.options.env);
  }

  Account CurrentAccount() const { return logic_.CurrentAccount(); }
  void SetAccount(Account account) { logic_.SetAccount(std::move(account)); }
  void SetLocations(std::vector<LocationInfo> locations);
  void SetSettingsBody(std::optional<std::string> body) { logic_.SetSettingsBody(std::move(body)); }
  void SetStatusBody(std::optional<std::string> body) { logic_.SetStatusBody(std::move(body)); }
  void SetNextConnectionId(std::string id) { logic_.SetNextConnectionId(std::move(id)); }
  // The certificate for TLS handshakes from now on.
  void SetCertMode(CertMode mode) { server_->SetCertMode(mode); }

  // Overrides are tried in the order added; the first that matches applies.
  void AddOverride(Override override);
  void ClearOverrides();

  std::vector<RecordedRequest> Requests() const;
  std::vector<ConnectRecord> Connects() const { return server_->Connects(); }
  std::vector<RegisteredConnection> Connections() const { return logic_.Connections(); }
  // Handshakes the server completed. Equal to the number of TLS connections
  // a client opened, so a test can tell whether it reused one; a client that
  // rejects the certificate only after the handshake may still be counted.
  int TlsHandshakes() const { return server_->Handshakes(); }
  int FailedTlsHandshakes() const { return server_->FailedHandshakes(); }

 private:
  Answer Handle(const Tunnel& tunnel, const HttpRequest& request);
  bool TunnelAllowed(std::string_view host, int port) const;

  FakeProviderOptions options_;
  std::string stateDir_;
  bool removeStateDir_ = false;
  TlsContexts tls_;
  ProviderLogic logic_;

  mutable std::mutex mu_;
  std::vector<Override> overrides_;
  std::vector<RecordedRequest> requests_;

  // Last, so that it stops first.
  std::unique_ptr<ProxyServer> server_;
};

// Points this process's own requests at a provider while it lives: the
// environment ConfigureEnv gives a child, with SSL_CERT_DIR unset too.
class ScopedProviderEnv {
 public:
  explicit ScopedProviderEnv(const FakeProvider& provider);
  ~ScopedProviderEnv();  // HTTPS_PROXY and SSL_CERT_FILE unset again
  ScopedProviderEnv(const ScopedProviderEnv&) = delete;
  ScopedProviderEnv& operator=(const ScopedProviderEnv&) = delete;
};
