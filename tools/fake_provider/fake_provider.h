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
  std::string state_dir;
  Account account;
  std::string endpoint = "198.51.100.7:51820";  // the WireGuard server, for the default backend
  CertMode cert_mode = CertMode::Valid;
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
  std::string method;        // empty: any
  std::string path;          // the path without query; empty: any
  bool path_prefix = false;  // path is a prefix, not the whole path
  std::string host;          // empty: any; else the Host header's name, any case
  bool once = false;         // removed after its first match
  std::optional<Reply> reply;
  std::chrono::milliseconds delay{0};
  Delivery delivery = Delivery::Normal;
  std::size_t pad_body_to = 0;  // leading blanks make the body this long (still the same JSON)
};

// A request as the provider received it, with the tunnel it came through.
struct RecordedRequest : HttpRequest {
  std::string connect_target;  // "api.quorvix.io:443"
  std::string sni;
  int tls_connection = 0;  // which handshake's connection carried it (1, 2, ...)
};

class FakeProvider {
 public:
  explicit FakeProvider(FakeProviderOptions options = {});
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::uint16_t port() const { return server_->port(); }
  std::string proxy_url() const;  // "http://127.0.0.1:PORT"
  std::string ca_file() const;    // PEM of the test CA
  const std::string& state_dir() const { return state_dir_; }

  // Points a child process's environment at this provider: HTTPS_PROXY and
  // SSL_CERT_FILE set, every other proxy setting removed.
  void configure_env(std::map<std::string, std::string>& env) const;
  // The same for anything with options.env, such as a CliSandbox.
  template <class Sandbox>
  void configure(Sandbox& sandbox) const {
    configure_env(sandbox.options.env);
  }

  Account account() const { return logic_.account(); }
  void set_account(Account account) { logic_.set_account(std::move(account)); }
  void set_locations(std::vector<LocationInfo> locations);
  void set_settings_body(std::optional<std::string> body) {
    logic_.set_settings_body(std::move(body));
  }
  void set_status_body(std::optional<std::string> body) { logic_.set_status_body(std::move(body)); }
  void set_next_connection_id(std::string id) { logic_.set_next_connection_id(std::move(id)); }
  // The certificate for TLS handshakes from now on.
  void set_cert_mode(CertMode mode) { server_->set_cert_mode(mode); }

  // Overrides are tried in the order added; the first that matches applies.
  void add_override(Override override);
  void clear_overrides();

  std::vector<RecordedRequest> requests() const;
  std::vector<ConnectRecord> connects() const { return server_->connects(); }
  std::vector<RegisteredConnection> connections() const { return logic_.connections(); }
  // Handshakes the server completed. Equal to the number of TLS connections
  // a client opened, so a test can tell whether it reused one; a client that
  // rejects the certificate only after the handshake may still be counted.
  int tls_handshakes() const { return server_->handshakes(); }
  int failed_tls_handshakes() const { return server_->failed_handshakes(); }

 private:
  Answer handle(const Tunnel& tunnel, const HttpRequest& request);
  bool tunnel_allowed(std::string_view host, int port) const;

  FakeProviderOptions options_;
  std::string state_dir_;
  bool remove_state_dir_ = false;
  TlsContexts tls_;
  ProviderLogic logic_;

  mutable std::mutex mu_;
  std::vector<Override> overrides_;
  std::vector<RecordedRequest> requests_;

  // Last, so that it stops first.
  std::unique_ptr<ProxyServer> server_;
};
