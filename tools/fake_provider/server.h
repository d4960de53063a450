// The network side of the fake provider: an HTTP proxy on a local port that
// tunnels CONNECT requests for permitted hosts into a TLS server of its own,
// and hands every HTTP request inside a tunnel to a handler. One thread per
// client connection; nothing ever connects outwards.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "certs.h"
#include "messages.h"
#include "wire.h"

// The tunnel a request arrived through.
struct Tunnel {
  std::string connect_target;  // "host:port" as the CONNECT request named it
  std::string sni;             // server name the client sent in the TLS handshake
  int number = 0;              // n for the nth successful TLS handshake
};

// A handler's answer and how to deliver it.
struct Answer {
  HttpResponse response;
  Delivery delivery = Delivery::Normal;
  std::chrono::milliseconds delay{0};  // before anything is sent
  std::size_t pad_body_to = 0;         // leading blanks make the body this long
};

struct ConnectRecord {
  std::string target;  // "host:port"
  HeaderList headers;
  bool tunnelled = false;  // false: refused
};

class ProxyServer {
 public:
  using Handler = std::function<Answer(const Tunnel&, const HttpRequest&)>;
  // Whether a CONNECT target may be tunnelled.
  using Policy = std::function<bool(std::string_view host, int port)>;

  // Listens on address:port (port 0: any free port) and serves at once.
  ProxyServer(const std::string& address, std::uint16_t port, const TlsContexts& tls, Policy policy,
              Handler handler);
  // Stops: closes the listening socket, cuts every open connection, ends
  // delays and stalls, and joins all threads.
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The certificate for handshakes from now on.
  void set_cert_mode(CertMode mode) { cert_mode_ = mode; }

  std::vector<ConnectRecord> connects() const;
  int handshakes() const;
  int failed_handshakes() const;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  enum class After { KeepAlive, Close, Abort };

  void accept_loop();
  void run_worker(int fd, Worker* self);
  void serve(int fd);
  void serve_tunnel(int fd, Tunnel tunnel);
  After deliver(int fd, Stream& out, const Answer& answer);
  // Sleeps; false when the server is stopping.
  bool wait_for(std::chrono::milliseconds duration);

  const TlsContexts& tls_;
  Policy policy_;
  Handler handler_;
  std::atomic<CertMode> cert_mode_{CertMode::Valid};
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::set<int> live_fds_;
  std::list<Worker> workers_;
  std::vector<ConnectRecord> connects_;
  int handshakes_ = 0;
  int failed_handshakes_ = 0;
};
