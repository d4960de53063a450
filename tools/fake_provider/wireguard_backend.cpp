#include "wireguard_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "keys.h"

extern char** environ;

namespace {

// `wg` only talks to a local socket; anything slower than this is stuck.
constexpr auto kWgTimeout = std::chrono::seconds(10);

struct ChildResult {
  int wait_status = 0;
  bool timed_out = false;
  std::string out, err;
};

// Runs argv (no shell) with `input` on its standard input and both output
// streams captured. Pipes are close-on-exec and every other descriptor is
// closed in the child, so that a child started from one of the provider's
// threads inherits no other thread's sockets or pipes.
std::expected<ChildResult, std::string> RunChild(const std::vector<std::string>& argv,
                                                 const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return std::unexpected(std::string("pipe: ") + strerror(errno));
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return std::unexpected(std::string("pipe: ") + strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The provider's threads block signals of their own (the program waits for
  // SIGTERM with sigwait); the child starts with none blocked or ignored.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]), close(out[1]), close(err[1]);
  if (rc != 0) {
    close(in[1]), close(out[0]), close(err[0]);
    return std::unexpected("cannot start " + argv[0] + ": " + strerror(rc));
  }

  // The input is a key or nothing, far below a pipe's capacity, so writing
  // it all before reading cannot block on the child. A child that ends
  // without reading must not take the provider with it: SIGPIPE is held
  // back for this thread and, if it came, taken off again.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  const char* data = input.data();
  std::size_t left = input.size();
  while (left > 0) {
    ssize_t n = write(in[1], data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &now);
      }
      break;  // the child's status tells what went wrong
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(in[1]);

  ChildResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  auto deadline = std::chrono::steady_clock::now() + kWgTimeout;
  char buf[4096];
  while (open > 0) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (wait.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  while (waitpid(pid, &result.wait_status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

std::string Trim(std::string text) {
  const char* blanks = " \t\r\n";
  text.erase(0, text.find_first_not_of(blanks));
  text.erase(text.find_last_not_of(blanks) + 1);
  return text;
}

std::string FormatIPv4(std::uint32_t address) {
  in_addr a{htonl(address)};
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace

WireGuardPeerBackend::WireGuardPeerBackend(WireGuardBackendOptions options)
    : options_(std::move(options)) {
  if (options_.interface.empty()) throw std::runtime_error("no WireGuard interface given");
  if (options_.endpoint.empty()) throw std::runtime_error("no WireGuard endpoint given");

  const std::string& cidr = options_.tunnel_address;
  std::size_t slash = cidr.find('/');
  std::string address = cidr.substr(0, slash);
  std::string prefix = slash == std::string::npos ? "" : cidr.substr(slash + 1);
  in_addr parsed{};
  char* end = nullptr;
  long bits = prefix.empty() ? -1 : std::strtol(prefix.c_str(), &end, 10);
  // At least a /30: a network, the server, one client and a broadcast address.
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1 || bits < 8 || bits > 30 || *end != '\0') {
    throw std::runtime_error("tunnel address must be IPv4 with a prefix length from 8 to 30: " +
                             cidr);
  }
  server_address_ = ntohl(parsed.s_addr);
  std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
  std::uint32_t network = server_address_ & mask;
  first_host_ = network + 1;
  last_host_ = (network | ~mask) - 1;
  if (server_address_ < first_host_ || server_address_ > last_host_) {
    throw std::runtime_error("tunnel address is not a host address of its network: " + cidr);
  }

  auto key = wg({"show", options_.interface, "public-key"});
  if (!key) {
    throw std::runtime_error("cannot read the public key of " + options_.interface + ": " +
                             key.error());
  }
  server_public_key_ = Trim(*key);
  // "(none)" when the interface has no private key yet.
  if (!IsWireGuardKey(server_public_key_)) {
    throw std::runtime_error(options_.interface + " has no usable key: " + server_public_key_);
  }
}

WireGuardPeerBackend::~WireGuardPeerBackend() {
  std::lock_guard lock(mu_);
  for (const auto& [key, address] : peers_) {
    auto removed = wg({"set", options_.interface, "peer", key, "remove"});
    if (!removed) std::fprintf(stderr, "fake-provider: %s\n", removed.error().c_str());
  }
}

std::expected<PeerGrant, std::string> WireGuardPeerBackend::add_peer(
    const std::string& client_key, const std::string& preshared_key) {
  // Both travel to `wg`, one as an argument; anything but a key is refused
  // before it gets there.
  if (!IsWireGuardKey(client_key)) return std::unexpected("client key is not a WireGuard key");
  if (!IsWireGuardKey(preshared_key)) return std::unexpected("preshared key is not a WireGuard key");

  std::lock_guard lock(mu_);
  // WireGuard knows a peer only by its key: a second connection with the
  // same key would silently take over the first one's peer.
  if (peers_.contains(client_key)) return std::unexpected("client key is already connected");
  std::uint32_t address = 0;
  for (std::uint32_t host = first_host_; host <= last_host_ && address == 0; ++host) {
    if (host == server_address_) continue;
    bool taken = false;
    for (const auto& [key, used] : peers_) taken = taken || used == host;
    if (!taken) address = host;
  }
  if (address == 0) return std::unexpected("address pool exhausted");

  // The preshared key goes through standard input: an argument would be
  // readable by every user of the machine in /proc.
  std::string text = FormatIPv4(address);
  auto set = wg({"set", options_.interface, "peer", client_key, "preshared-key", "/dev/stdin",
                 "allowed-ips", text + "/32"},
                preshared_key + "\n");
  if (!set) return std::unexpected(set.error());
  peers_[client_key] = address;
  return PeerGrant{text, {FormatIPv4(server_address_)}, server_public_key_, options_.endpoint};
}

void WireGuardPeerBackend::remove_peer(const std::string& client_key) {
  std::lock_guard lock(mu_);
  auto it = peers_.find(client_key);
  if (it == peers_.end()) return;
  auto removed = wg({"set", options_.interface, "peer", client_key, "remove"});
  if (!removed) {
    // Still a peer on the server, so its address stays taken.
    std::fprintf(stderr, "fake-provider: %s\n", removed.error().c_str());
    return;
  }
  peers_.erase(it);
}

std::expected<std::string, std::string> WireGuardPeerBackend::wg(std::vector<std::string> args,
                                                                 const std::string& input) const {
  std::string command = "wg " + args[0];
  args.insert(args.begin(), options_.wg);
  auto run = RunChild(args, input);
  if (!run) return std::unexpected(command + ": " + run.error());
  if (run->timed_out) return std::unexpected(command + ": no answer within 10 s");
  int status = run->wait_status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return run->out;
  std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  std::string said = Trim(run->err);
  return std::unexpected(command + " failed (" + how + ")" + (said.empty() ? "" : ": " + said));
}
