#include "wireguard_backend.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "keys.h"
#include "program_runner.h"

namespace {

// `wg` only talks to a local socket; anything slower than this is stuck.
constexpr auto kWgTimeout = std::chrono::seconds(10);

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

  const std::string& cidr = options_.tunnelAddress;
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
  serverAddress_ = ntohl(parsed.s_addr);
  std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
  std::uint32_t network = serverAddress_ & mask;
  firstHost_ = network + 1;
  lastHost_ = (network | ~mask) - 1;
  if (serverAddress_ < firstHost_ || serverAddress_ > lastHost_) {
    throw std::runtime_error("tunnel address is not a host address of its network: " + cidr);
  }

  auto key = Wg({"show", options_.interface, "public-key"});
  if (!key) {
    throw std::runtime_error("cannot read the public key of " + options_.interface + ": " +
                             key.error());
  }
  serverPublicKey_ = Trim(*key);
  // "(none)" when the interface has no private key yet.
  if (!IsWireGuardKey(serverPublicKey_)) {
    throw std::runtime_error(options_.interface + " has no usable key: " + serverPublicKey_);
  }
}

WireGuardPeerBackend::~WireGuardPeerBackend() {
  std::lock_guard lock(mu_);
  for (const auto& [key, address] : peers_) {
    auto removed = Wg({"set", options_.interface, "peer", key, "remove"});
    if (!removed) std::fprintf(stderr, "fake-provider: %s\n", removed.error().c_str());
  }
}

std::expected<PeerGrant, std::string> WireGuardPeerBackend::AddPeer(
    const std::string& clientKey, const std::string& presharedKey) {
  // Both travel to `wg`, one as an argument; anything but a key is refused
  // before it gets there.
  if (!IsWireGuardKey(clientKey)) return std::unexpected("client key is not a WireGuard key");
  if (!IsWireGuardKey(presharedKey)) return std::unexpected("preshared key is not a WireGuard key");

  std::lock_guard lock(mu_);
  // WireGuard knows a peer only by its key: a second connection with the
  // same key would silently take over the first one's peer.
  if (peers_.contains(clientKey)) return std::unexpected("client key is already connected");
  std::uint32_t address = 0;
  for (std::uint32_t host = firstHost_; host <= lastHost_ && address == 0; ++host) {
    if (host == serverAddress_) continue;
    bool taken = false;
    for (const auto& [key, used] : peers_) taken = taken || used == host;
    if (!taken) address = host;
  }
  if (address == 0) return std::unexpected("address pool exhausted");

  // The preshared key goes through standard input: an argument would be
  // readable by every user of the machine in /proc.
  std::string text = FormatIPv4(address);
  auto set = Wg({"set", options_.interface, "peer", clientKey, "preshared-key", "/dev/stdin",
                 "allowed-ips", text + "/32"},
                presharedKey + "\n");
  if (!set) return std::unexpected(set.error());
  peers_[clientKey] = address;
  return PeerGrant{text, {FormatIPv4(serverAddress_)}, serverPublicKey_, options_.endpoint};
}

void WireGuardPeerBackend::RemovePeer(const std::string& clientKey) {
  std::lock_guard lock(mu_);
  auto it = peers_.find(clientKey);
  if (it == peers_.end()) return;
  auto removed = Wg({"set", options_.interface, "peer", clientKey, "remove"});
  if (!removed) {
    // Still a peer on the server, so its address stays taken.
    std::fprintf(stderr, "fake-provider: %s\n", removed.error().c_str());
    return;
  }
  peers_.erase(it);
}

std::expected<std::string, std::string> WireGuardPeerBackend::Wg(std::vector<std::string> args,
                                                                 const std::string& input) const {
  std::string command = "wg " + args[0];
  args.insert(args.begin(), options_.wg);
  // `wg` gets the provider's own environment and nothing else of it: the
  // runner closes every other descriptor, so a child started from one of the
  // provider's threads inherits no other thread's sockets or pipes.
  RunOptions options{.env = CurrentEnvironment(), .input = input, .timeout = kWgTimeout};
  RunResult run;
  try {
    run = RunProgram(args, options);
  } catch (const std::runtime_error& e) {
    return std::unexpected(command + ": " + e.what());
  }
  if (run.timedOut) return std::unexpected(command + ": no answer within 10 s");
  if (run.exitCode == 0) return run.out;
  std::string how = run.signal == 0 ? "exit status " + std::to_string(run.exitCode)
                                    : "signal " + std::to_string(run.signal);
  std::string said = Trim(run.err);
  return std::unexpected(command + " failed (" + how + ")" + (said.empty() ? "" : ": " + said));
}
