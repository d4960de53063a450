#include "peer_backend.h"

#include "keys.h"

MemoryPeerBackend::MemoryPeerBackend(std::string endpoint)
    : endpoint_(std::move(endpoint)), server_public_key_(GenerateKeyPair().public_key) {}

std::expected<PeerGrant, std::string> MemoryPeerBackend::add_peer(const std::string& client_key,
                                                                  const std::string&) {
  std::lock_guard lock(mu_);
  if (next_host_ > 0xfffe) return std::unexpected("address pool exhausted");
  unsigned host = next_host_++;
  peers_.insert(client_key);
  return PeerGrant{"10.64." + std::to_string(host >> 8) + "." + std::to_string(host & 0xff),
                   {"10.64.0.1"},
                   server_public_key_,
                   endpoint_};
}

void MemoryPeerBackend::remove_peer(const std::string& client_key) {
  std::lock_guard lock(mu_);
  peers_.erase(client_key);
}

std::set<std::string> MemoryPeerBackend::peers() const {
  std::lock_guard lock(mu_);
  return peers_;
}
