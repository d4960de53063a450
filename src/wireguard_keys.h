// WireGuard keys: generating a key pair, checking keys that arrive as text,
// and the X25519 step behind both, apart so that it can be checked against
// published test vectors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

inline constexpr size_t kWireGuardKeyLength = 32;
using WireGuardKeyBytes = std::array<uint8_t, kWireGuardKeyLength>;

// X25519 of the scalar with the base point u = 9 (RFC 7748; the scalar is
// clamped as part of the function).
Result<WireGuardKeyBytes> X25519BasePoint(const WireGuardKeyBytes& scalar);

struct WireGuardKeyPair {
  std::string PrivateKey;  // Base64 of the clamped 32 bytes
  std::string PublicKey;   // Base64 of X25519(private, 9)
};

Result<WireGuardKeyPair> GenerateWireGuardKeyPair();
// kind is "private", "public" or "preshared"; it only names the key in messages.
Status validateKey(std::string_view kind, std::string_view key);
// The preshared key is checked only when it is not empty.
Status validateWireGuardKeys(std::string_view privateKey, std::string_view publicKey,
                             std::string_view presharedKey);
