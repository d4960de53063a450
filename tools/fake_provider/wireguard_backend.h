// A real WireGuard server behind the fake provider: peers are added to and
// removed from an existing interface with the `wg` tool, so that a client
// that connects through the provider can bring its tunnel up for real.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "peer_backend.h"

struct WireGuardBackendOptions {
  // The server's interface; it must exist and have a private key.
  std::string interface;
  // The server's own address on that interface, with the prefix length of
  // the tunnel network; clients get the other addresses of that network and
  // the server's address as their DNS server.
  std::string tunnelAddress = "10.64.0.1/24";
  // Where clients reach the interface, "IP:PORT".
  std::string endpoint;
  // The `wg` program: searched on PATH unless it holds a slash.
  std::string wg = "wg";
};

class WireGuardPeerBackend : public PeerBackend {
 public:
  // Reads the interface's public key; throws std::runtime_error when the
  // options are unusable or `wg` cannot tell the key.
  explicit WireGuardPeerBackend(WireGuardBackendOptions options);
  // Removes the peers it added and did not remove yet.
  ~WireGuardPeerBackend() override;
  WireGuardPeerBackend(const WireGuardPeerBackend&) = delete;
  WireGuardPeerBackend& operator=(const WireGuardPeerBackend&) = delete;

  std::expected<PeerGrant, std::string> AddPeer(const std::string& clientKey,
                                                const std::string& presharedKey) override;
  void RemovePeer(const std::string& clientKey) override;

  const std::string& ServerPublicKey() const { return serverPublicKey_; }

 private:
  std::expected<std::string, std::string> Wg(std::vector<std::string> args,
                                             const std::string& input = "") const;

  WireGuardBackendOptions options_;
  std::uint32_t serverAddress_ = 0;  // host byte order
  std::uint32_t firstHost_ = 0, lastHost_ = 0;
  std::string serverPublicKey_;
  std::mutex mu_;
  std::map<std::string, std::uint32_t> peers_;  // client key -> its address
};
