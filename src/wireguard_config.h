// The WireGuard configuration file: the writer of the 17-line file with its
// marker lines, its reader, and the disconnected marker.
#pragma once

#include <string>
#include <string_view>

#include "api.h"
#include "error.h"
#include "file_replace.h"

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

// A PostUp/PostDown text must hold exactly one %s and no other conversion.
Status validateFormatString(std::string_view format);

// Validates the provider's answer and the user's PostUp/PostDown texts and
// gives the 17 lines of the file. The connection id must come back unchanged
// from the file and in a URL: 1 to 1,024 bytes, one URL path segment.
Result<std::string> RenderWireGuardConfig(const std::string& clientPrivateKey,
                                          const std::string& connectionUrl,
                                          const ResponseBody& response, bool ignoreDNS,
                                          const std::string& postUp, const std::string& postDown);

// The file that writing `filename` replaces: itself, or what a symbolic link
// there names where following it is safe (see ResolveReplaceTarget).
Result<std::string> ResolveWireGuardConfigFile(const std::string& filename);

// The new file that will replace `target` (as resolved from `filename`),
// created now with room for `reserve` bytes.
Result<FileReplacement> CreateWireGuardConfigFile(const std::string& filename,
                                                  const std::string& target, size_t reserve);

// Failures of both read "failed to create wireguard config file <filename>: ...".

// Renders the file and replaces `filename` with it: at once or not at all,
// as a new file of mode 0600 owned by the running user.
Status WriteWireGuardConfig(const std::string& filename, const std::string& clientPrivateKey,
                            const std::string& connectionUrl, const ResponseBody& response,
                            bool ignoreDNS, const std::string& postUp, const std::string& postDown);

// Reads back what WriteWireGuardConfig recorded (or the disconnected marker).
// Only a regular file is read; nothing waits for a named pipe's writer.
Result<WireGuardConnectionDetails> ReadWireGuardConfig(const std::string& path);

// The connection id the file records ("" when it names none or when there is
// no file), without the other checks of ReadWireGuardConfig. An error when
// the file exists but cannot be read.
Result<std::string> RecordedConnectionId(const std::string& path);

// Replaces the whole file with kDisconnectedMarker, as WriteWireGuardConfig
// replaces it.
Status WriteDisconnectedMarker(const std::string& path);
