// Where the fake provider admits and removes WireGuard peers. The default
// backend only keeps them in memory; another one can stand a real WireGuard
// server behind the same endpoints.
#pragma once

#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// What a client needs to reach the server that admitted it.
struct PeerGrant {
  std::string address;           // the client's tunnel address, without prefix length
  std::vector<std::string> dns;  // DNS servers inside the tunnel
  std::string serverPublicKey;   // Base64
  std::string endpoint;          // "IP:PORT"
};

class PeerBackend {
 public:
  virtual ~PeerBackend() = default;
  // Admits a client public key with its preshared key (both Base64); an error
  // text when it cannot. Called from several threads.
  virtual std::expected<PeerGrant, std::string> AddPeer(const std::string& clientKey,
                                                        const std::string& presharedKey) = 0;
  virtual void RemovePeer(const std::string& clientKey) = 0;
};

// A server that exists only as a key pair and a pool of addresses in
// 10.64.0.0/16, handed out in order from 10.64.0.2 (10.64.0.1 is its DNS).
class MemoryPeerBackend : public PeerBackend {
 public:
  explicit MemoryPeerBackend(std::string endpoint);

  std::expected<PeerGrant, std::string> AddPeer(const std::string& clientKey,
                                                const std::string& presharedKey) override;
  void RemovePeer(const std::string& clientKey) override;

  const std::string& ServerPublicKey() const { return serverPublicKey_; }
  // Client keys currently admitted.
  std::set<std::string> Peers() const;

 private:
  std::string endpoint_;
  std::string serverPublicKey_;
  mutable std::mutex mu_;
  unsigned nextHost_ = 2;
  std::set<std::string> peers_;
};
