// disconnect: take the interface down, delete the connection at the
// provider and leave the disconnected marker in the WireGuard file.
#include "action.h"
#include "api.h"
#include "hints.h"
#include "logger.h"
#include "util_exec.h"
#include "wireguard_config.h"

Status validateDisconnectConfig(const Config& config) {
  if (config.WireGuardConfig.Filename.empty()) {
    return Fail("wireguard config filename must be provided for 'disconnect' action");
  }
  return {};
}

Status disconnectHandler(const Config& config) {
  const std::string& filename = config.WireGuardConfig.Filename;

  // The interface goes down first, before the provider forgets the peer, and
  // a failure here is only a warning: the interface may simply be down.
  if (config.WireGuardConfig.WgQuick) {
    PrintLine("Attempting to bring down WireGuard interface with wg-quick...");
    if (Status down = runCommand("wg-quick", {"down", filename}); !down) {
      LogPrint("Warning: 'wg-quick down' failed, this may be because the interface is already down: " +
               down.error().Error());
      WriteStderr(MissingToolHint(down.error()));
    } else {
      PrintLine("WireGuard interface is down.");
    }
  }

  Result<WireGuardConnectionDetails> details = ReadWireGuardConfig(filename);
  if (!details) {
    return Fail(
        NewWireGuardError("Failed to read connection details from " + filename, details.error()));
  }

  if (details->ConnectionId == kDisconnectedConnectionId) {
    PrintLine("Config file already shows disconnected state.");
    Print("Config file updated with disconnected status: " + filename + "\n");
    return {};
  }
  if (details->PresharedKey.empty()) {
    return Fail(NewInvalidConfigError("Could not find ConnectionId or PresharedKey in " + filename));
  }

  Print("Found ConnectionId: " + details->ConnectionId + ". Disconnecting...\n");
  Result<bool> deleted =
      ApiWireGuardDisconnect(details->WgUrl, details->ConnectionId, details->PresharedKey);
  if (!deleted) return Fail(NewAPIFailureError("Disconnect API call failed", deleted.error()));
  Print(std::string("Disconnect successful: ") + (*deleted ? "true" : "false") + "\n");

  if (Status marked = WriteDisconnectedMarker(filename); !marked) {
    LogPrint("Warning: Failed to update config file after disconnect: " + marked.error().Error());
  } else {
    Print("Config file updated with disconnected status: " + filename + "\n");
  }
  return {};
}
