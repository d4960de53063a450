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
  std::string connectTarget;  // "host:port" as the CONNECT request named it
  std::string sni;            // server name the client sent in the TLS handshake
  int number = 0;             // n for the nth successful TLS handshake
};

// A handler's answer and how to deliver it.
struct Answer {
  HttpResponse response;
  Delivery delivery = Delivery::kNormal;
  std::chrono::milliseconds delay{0};  // before anything is sent
  std::size_t padBodyTo = 0;           // leading blanks make the body this long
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

  std::uint16_t Port() const { return port_; }
  // The certificate for handshakes from now on.
  void SetCertMode(CertMode mode) { certMode_ = mode; }

  std::vector<ConnectRecord> Connects() const;
  int Handshakes() const;
  int FailedHandshakes() const;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  enum class After { kKeepAlive, kClose, kAbort };

  void AcceptLoop();
  void RunWorker(int fd, Worker* self);
  void Serve(int fd);
  void ServeTunnel(int fd, Tunnel tunnel);
  After Deliver(int fd, Stream& out, const Answer& answer);
  // Sleeps; false when the server is stopping.
  bool WaitFor(std::chrono::milliseconds duration);

  const TlsContexts& tls_;
  Policy policy_;
  Handler handler_;
  std::atomic<CertMode> certMode_{CertMode::kValid};
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::set<int> liveFds_;
  std::list<Worker> workers_;
  std::vector<ConnectRecord> connects_;
  int handshakes_ = 0;
  int failedHandshakes_ = 0;
};
