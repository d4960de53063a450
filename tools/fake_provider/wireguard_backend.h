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
  std::string tunnel_address = "10.64.0.1/24";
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

  std::expected<PeerGrant, std::string> add_peer(const std::string& client_key,
                                                 const std::string& preshared_key) override;
  void remove_peer(const std::string& client_key) override;

  const std::string& server_public_key() const { return server_public_key_; }

 private:
  std::expected<std::string, std::string> wg(std::vector<std::string> args,
                                             const std::string& input = "") const;

  WireGuardBackendOptions options_;
  std::uint32_t server_address_ = 0;  // host byte order
  std::uint32_t first_host_ = 0, last_host_ = 0;
  std::string server_public_key_;
  std::mutex mu_;
  std::map<std::string, std::uint32_t> peers_;  // client key -> its address
};
