/*
 * Runs the fake provider's proxy: the constructor binds a listening socket and starts an accept
 * thread, which starts one worker thread per client. A worker reads a CONNECT head from the plain
 * socket, checks the target against the policy and records it, then runs a TLS handshake on the
 * same descriptor and serves HTTP requests in a loop, passing each to the handler and delivering
 * its Answer with any delay, padding, stall or reset it asks for. mu_ guards the state the threads
 * share: the stopping flag, open descriptors, the worker list, CONNECT records and handshake
 * counts. stopCv_ wakes delays and retries once the destructor sets stopping_, and the destructor
 * shuts sockets down before joining so that blocked reads and accept() return.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "http_client.h"

namespace {

class SocketStream : public Stream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  // EINTR is retried; end of stream and any other error both give 0, which HttpReader takes as the
  // end.
  std::size_t Read(char* buf, std::size_t size) override {
    ssize_t n;
    do n = ::recv(fd_, buf, size, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // send may take only part of the data, hence the loop; MSG_NOSIGNAL keeps a vanished client from
  // raising SIGPIPE on this path.
  bool Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

class TlsStream : public Stream {
 public:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  // Any SSL_read failure, including a close_notify from the client, gives 0; the cause is not told
  // apart.
  std::size_t Read(char* buf, std::size_t size) override {
    int n = SSL_read(ssl_, buf, static_cast<int>(size));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  bool Write(std::string_view data) override {
    // Without partial writes, SSL_write sends everything or fails.
    return data.empty() || SSL_write(ssl_, data.data(), static_cast<int>(data.size())) > 0;
  }

 private:
  SSL* ssl_;
};

// The proxy request is read a byte at a time so that nothing the client
// sends after it (the TLS handshake) is taken from the socket by mistake.
std::optional<std::string> ReadProxyHead(int fd) {
  std::string head;
  char c;
  // A client that never sends the blank line gets nothing after 16 KiB instead of an ever-growing
  // head.
  while (head.size() < 16 * 1024) {
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    head += c;
    // The blank line is cut off, so the head ends with its last header line, as ParseRequestHead
    // expects.
    if (head.ends_with("\r\n\r\n")) {
      head.resize(head.size() - 4);
      return head;
    }
  }
  return std::nullopt;
}

// Headers are taken by value so the additions don't reach the caller's list; every caller ends the
// connection right after, hence Connection: close.
bool SendStatus(Stream& out, int status, HeaderList headers = {}) {
  headers.emplace_back("Content-Length", "0");
  headers.emplace_back("Connection", "close");
  return out.Write(FormatResponseHead(status, StatusPhrase(status), headers));
}

// "host:port" with a decimal port; nothing otherwise.
std::optional<std::pair<std::string, int>> SplitTarget(const std::string& target) {
  // The last colon splits, so "api.example:443" gives ("api.example", 443); ":443", "host:" and
  // "host:44x" give nothing.
  std::size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  int port = 0;
  const char* end = target.data() + target.size();
  auto [ptr, ec] = std::from_chars(target.data() + colon + 1, end, port);
  if (ec != std::errc() || ptr != end || colon + 1 == target.size()) return std::nullopt;
  return std::pair{target.substr(0, colon), port};
}

// Writes the first `limit` bytes of a body made of `padding` blanks and then
// `body`, in pieces, so that huge bodies need no memory of their size.
bool WriteBody(Stream& out, std::size_t padding, std::string_view body, std::size_t limit) {
  // Example: padding 40000, body "ok", limit 20001 sends 16384 and then 3617 blanks and no body;
  // with limit 40002 all blanks go out, then "ok".
  const std::string blanks(16 * 1024, ' ');
  std::size_t sent = 0;
  while (sent < limit && sent < padding) {
    std::size_t n = std::min({blanks.size(), padding - sent, limit - sent});
    if (!out.Write(std::string_view(blanks).substr(0, n))) return false;
    sent += n;
  }
  // limit - sent cannot wrap: the loop stops once sent reaches limit or padding.
  return out.Write(body.substr(0, limit - sent));
}

}  // namespace

ProxyServer::ProxyServer(const std::string& address, std::uint16_t port, const TlsContexts& tls,
                         Policy policy, Handler handler)
    : tls_(tls), policy_(std::move(policy)), handler_(std::move(handler)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Only dotted IPv4 text is accepted.
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address);
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  // Lets a restarted server bind a port that still has connections in TIME_WAIT.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // getsockname reads back the bound port, so port 0 yields the one the system chose.
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before close(), which may change it.
    std::string error = std::strerror(errno);
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                             error);
  }
  port_ = ntohs(addr.sin_port);
  // Started last, once listenFd_ and port_ are set, since the loop uses them at once.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ProxyServer::~ProxyServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // shutdown, not close: blocked recv and SSL_read calls in the workers return, while the
    // descriptors stay owned by RunWorker, which closes them.
    for (int fd : liveFds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopCv_.notify_all();
  // Wakes the blocked accept() on Linux.
  ::shutdown(listenFd_, SHUT_RDWR);
  // Once the acceptor has returned, no worker is added, so the list swapped below is complete.
  acceptor_.join();
  ::close(listenFd_);
  std::list<Worker> workers;
  {
    std::lock_guard lock(mu_);
    // Swapped under the lock but joined outside it, because every worker takes mu_ as its last
    // step; joining while holding it would deadlock.
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
}

std::vector<ConnectRecord> ProxyServer::Connects() const {
  std::lock_guard lock(mu_);
  return connects_;
}

int ProxyServer::Handshakes() const {
  std::lock_guard lock(mu_);
  return handshakes_;
}

int ProxyServer::FailedHandshakes() const {
  std::lock_guard lock(mu_);
  return failedHandshakes_;
}

void ProxyServer::AcceptLoop() {
  for (;;) {
    // errno is copied at once, since the later calls may change it.
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    int error = errno;
    std::list<Worker> finished;
    {
      std::lock_guard lock(mu_);
      // The destructor's shutdown of listenFd_ makes accept fail and ends the loop here; a
      // connection accepted in that moment is closed unserved.
      if (stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // Finished workers are spliced out and joined outside the lock; std::list nodes don't move,
      // so running workers keep valid references to their own entries.
      for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), workers_, it);
        it = next;
      }
      if (fd >= 0) {
        // Registered under the same lock as the stopping_ check, so the destructor's shutdown loop
        // either sees this descriptor or this loop sees stopping_.
        liveFds_.insert(fd);
        Worker& worker = workers_.emplace_back();
        worker.thread = std::thread([this, fd, &worker] { RunWorker(fd, &worker); });
      }
    }
    // These threads have left RunWorker already, so joining them is quick.
    for (Worker& w : finished) w.thread.join();
    // Out of descriptors or memory: wait for connections to end, then retry.
    if (fd < 0 && error != EINTR && error != ECONNABORTED) WaitFor(std::chrono::milliseconds(20));
  }
}

void ProxyServer::RunWorker(int fd, Worker* self) {
  // A client that goes away while an answer is written must not end the
  // process: SSL_write reaches the socket through write(), not send().
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  try {
    Serve(fd);
  } catch (const std::exception&) {
    // A failure inside one connection ends that connection only.
  }
  // The descriptor leaves liveFds_ and is closed under the lock, so the destructor never shuts
  // down a number after it was closed and perhaps reused by accept.
  std::lock_guard lock(mu_);
  liveFds_.erase(fd);
  ::close(fd);
  // done only means the thread is about to return; AcceptLoop or the destructor still joins it.
  self->done = true;
}

void ProxyServer::Serve(int fd) {
  SocketStream plain(fd);
  std::optional<std::string> head = ReadProxyHead(fd);
  if (!head) return;
  std::optional<HttpRequest> request = ParseRequestHead(*head);
  if (!request) {
    SendStatus(plain, 400);
    return;
  }
  if (request->method != "CONNECT") {
    SendStatus(plain, 405, {{"Allow", "CONNECT"}});
    return;
  }
  auto target = SplitTarget(request->target);
  // The policy sees only well-formed targets; a malformed one is refused with 400, a forbidden one
  // with 403.
  bool allowed = target && policy_(target->first, target->second);
  {
    std::lock_guard lock(mu_);
    // Every CONNECT is recorded, allowed or not.
    connects_.push_back({request->target, request->headers, allowed});
  }
  if (!allowed) {
    SendStatus(plain, target ? 403 : 400);
    return;
  }
  // After this line the same descriptor carries the TLS handshake; ReadProxyHead took no byte
  // beyond the head.
  if (!plain.Write("HTTP/1.1 200 Connection established\r\n\r\n")) return;
  ServeTunnel(fd, Tunnel{request->target, "", 0});
}

void ProxyServer::ServeTunnel(int fd, Tunnel tunnel) {
  // certMode_ is read once per tunnel, so SetCertMode affects only handshakes that start later.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_.Get(certMode_)), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return;
  bool handshakeOk = SSL_accept(ssl.get()) == 1;
  {
    std::lock_guard lock(mu_);
    if (!handshakeOk) {
      ++failedHandshakes_;
      return;
    }
    // The count includes this handshake, so the first successful tunnel is number 1.
    tunnel.number = ++handshakes_;
  }
  if (const char* sni = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name)) tunnel.sni = sni;

  TlsStream tls(ssl.get());
  // One reader for the whole tunnel keeps bytes of a following request buffered between
  // iterations.
  HttpReader reader(tls);
  After after = After::kClose;
  for (;;) {
    std::optional<std::string> head = reader.ReadHead();
    if (!head) break;
    std::optional<HttpRequest> request = ParseRequestHead(*head);
    std::optional<std::size_t> length;
    if (request) length = ContentLength(*request);
    if (!request || !length) {
      SendStatus(tls, 400);
      break;
    }
    // Only bodies with a declared length are understood.
    if (request->Header("Transfer-Encoding")) {
      SendStatus(tls, 411);
      break;
    }
    // 100 Continue is sent only when a body is expected and the client asked for it.
    if (*length > 0 && EqualsIgnoreCase(request->Header("Expect").value_or(""), "100-continue") &&
        !tls.Write("HTTP/1.1 100 Continue\r\n\r\n")) {
      break;
    }
    std::optional<std::string> body = reader.ReadBytes(*length);
    if (!body) break;
    request->body = std::move(*body);

    Answer answer;
    try {
      answer = handler_(tunnel, *request);
    } catch (const std::exception& e) {
      // A throwing handler becomes a 500 carrying its message, and the connection can stay open.
      answer.response = {
          500, std::string(StatusPhrase(500)), {{"Content-Type", "text/plain"}}, e.what()};
    }
    after = Deliver(fd, tls, answer);
    if (after != After::kKeepAlive) break;
    // The client's Connection: close is honoured only after its answer has been delivered.
    if (EqualsIgnoreCase(request->Header("Connection").value_or(""), "close")) {
      after = After::kClose;
      break;
    }
  }
  // After kAbort no close_notify is sent, so a reset, a cut-off stall or a failed write reaches
  // the client as it is.
  if (after != After::kAbort) SSL_shutdown(ssl.get());
}

ProxyServer::After ProxyServer::Deliver(int fd, Stream& out, const Answer& answer) {
  // WaitFor returns false once the server stops, so a delayed answer is dropped rather than sent.
  if (answer.delay.count() > 0 && !WaitFor(answer.delay)) return After::kAbort;
  if (answer.delivery == Delivery::kReset) {
    // Closing with a zero linger time sends RST instead of FIN.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return After::kAbort;
  }

  const HttpResponse& r = answer.response;
  bool stall = answer.delivery == Delivery::kStall;
  // These statuses get neither body nor Content-Length, whatever padBodyTo says.
  bool bodiless = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
  // Example: body "{}" with padBodyTo 10 gives size 10, padding 8 and eight blanks before "{}"; a
  // padBodyTo below the body length changes nothing.
  std::size_t size = bodiless ? 0 : std::max(r.body.size(), answer.padBodyTo);
  std::size_t padding = bodiless ? 0 : size - r.body.size();
  HeaderList headers = r.headers;
  // With no bytes to halve, Content-Length is left out and the client must read until the
  // connection closes, which the stall delays.
  if (stall && size == 0) {
    // Nothing to cut short: the body is left open-ended instead.
    headers.emplace_back("Connection", "close");
  } else if (!bodiless) {
    headers.emplace_back("Content-Length", std::to_string(size));
  }
  if (!out.Write(FormatResponseHead(r.status, r.reason, headers, r.code)) ||
      !WriteBody(out, padding, bodiless ? "" : r.body, stall ? size / 2 : size)) {
    return After::kAbort;
  }
  if (!stall) return After::kKeepAlive;
  // Held until the client gives up or the server stops; whatever the client
  // still sends is ignored.
  char sink[4096];
  // Returns only when the client closes or the destructor shuts the socket down.
  while (out.Read(sink, sizeof sink) > 0) {
  }
  return After::kAbort;
}

bool ProxyServer::WaitFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mu_);
  // The predicate makes this return false at once, or as soon as, stopping_ is set, and true after
  // the full duration.
  return !stopCv_.wait_for(lock, duration, [this] { return stopping_; });
}
