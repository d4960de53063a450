/*
 * Hands out tunnel addresses from a counter under one mutex and keeps the set of admitted client
 * keys. Removing a peer forgets its key but never returns its address to the pool, and a repeated
 * key takes a fresh address.
 */
#include "peer_backend.h"

#include "keys.h"

MemoryPeerBackend::MemoryPeerBackend(std::string endpoint)
    : endpoint_(std::move(endpoint)), serverPublicKey_(GenerateKeyPair().publicKey) {}

std::expected<PeerGrant, std::string> MemoryPeerBackend::AddPeer(const std::string& clientKey,
                                                                 const std::string&) {
  std::lock_guard lock(mu_);
  if (nextHost_ > 0xfffe) return std::unexpected("address pool exhausted");
  unsigned host = nextHost_++;
  peers_.insert(clientKey);
  return PeerGrant{"10.64." + std::to_string(host >> 8) + "." + std::to_string(host & 0xff),
                   {"10.64.0.1"},
                   serverPublicKey_,
                   endpoint_};
}

void MemoryPeerBackend::RemovePeer(const std::string& clientKey) {
  std::lock_guard lock(mu_);
  peers_.erase(clientKey);
}

std::set<std::string> MemoryPeerBackend::Peers() const {
  std::lock_guard lock(mu_);
  return peers_;
}
