// WireGuard keys, and the WireGuard configuration file: the writer of the
// 17-line file with its marker lines, its reader, and the disconnected marker.
#pragma once

#include <string>
#include <string_view>

#include "api.h"
#include "error.h"

struct WireGuardKeyPair {
  std::string PrivateKey;  // Base64 of the clamped 32 bytes
  std::string PublicKey;   // Base64 of X25519(private, 9)
};

// What a connect recorded in the file for a later disconnect.
struct WireGuardConnectionDetails {
  std::string ConnectionId;  // never empty
  std::string PresharedKey;  // Base64 of 32 bytes, or empty
  std::string WgUrl;         // may be empty
};

// The connection id of a file that records no live connection.
inline constexpr std::string_view kDisconnectedConnectionId = "DISCONNECTED";
// The whole content of a file after a successful disconnect.
inline constexpr std::string_view kDisconnectedMarker =
    "# disconnected via quorvix command\n# Quorvix-Connection-ID = DISCONNECTED\n";

Result<WireGuardKeyPair> GenerateWireGuardKeyPair();
// kind is "private", "public" or "preshared"; it only names the key in messages.
Status validateKey(std::string_view kind, std::string_view key);
// The preshared key is checked only when it is not empty.
Status validateWireGuardKeys(std::string_view privateKey, std::string_view publicKey,
                             std::string_view presharedKey);

// A PostUp/PostDown text must hold exactly one %s and no other conversion.
Status validateFormatString(std::string_view format);

// Validates the provider's answer and writes the 17-line file (mode 0600 for
// a new file; group and other bits are removed from an existing one).
Status WriteWireGuardConfig(const std::string& filename, const std::string& clientPrivateKey,
                            const std::string& connectionUrl, const ResponseBody& response,
                            bool ignoreDNS, const std::string& postUp,
                            const std::string& postDown);

// Reads back what WriteWireGuardConfig recorded (or the disconnected marker).
Result<WireGuardConnectionDetails> ReadWireGuardConfig(const std::string& path);

// Replaces the whole file with kDisconnectedMarker (a new file gets 0644).
Status WriteDisconnectedMarker(const std::string& path);
