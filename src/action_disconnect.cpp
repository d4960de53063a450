// disconnect: take the interface down, delete the connection at the
// provider and leave the disconnected marker in the WireGuard file.
#include "action.h"
#include "api.h"
#include "file_replace.h"
#include "hints.h"
#include "logger.h"
#include "signals.h"
#include "text.h"
#include "url_parts.h"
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
  auto readFailure = [&filename](ErrorValue cause) {
    return NewWireGuardError("Failed to read connection details from " + filename,
                             std::move(cause));
  };

  // One run per file for the whole disconnect: a connect writing the file
  // now would lose its new record to the marker.
  Result<std::string> target = ResolveReplaceTarget(filename);
  if (!target) return Fail(readFailure(target.error()));
  Result<FileLock> lock = FileLock::Acquire(*target, filename);
  if (!lock) return Fail(readFailure(lock.error()));

  // The interface goes down first, before the provider forgets the peer, and
  // a failure here is only a warning: the interface may simply be down.
  if (config.WireGuardConfig.WgQuick) {
    PrintLine("Attempting to bring down WireGuard interface with wg-quick...");
    if (Status down = runCommand("wg-quick", {"down", AbsolutePath(filename)}); !down) {
      LogPrint(
          "Warning: 'wg-quick down' failed, this may be because the interface is already down: " +
          down.error().Error());
      WriteStderr(MissingToolHint(down.error()));
    } else {
      PrintLine("WireGuard interface is down.");
    }
    // Asked to stop while wg-quick ran: stop before the provider is told.
    ExitIfSignalled();
  }

  Result<WireGuardConnectionDetails> details = ReadWireGuardConfig(filename);
  if (!details) return Fail(readFailure(details.error()));

  const std::string& id = details->ConnectionId;
  if (id == kDisconnectedConnectionId) {
    PrintLine("Config file already shows disconnected state.");
    Print("Config file updated with disconnected status: " + filename + "\n");
    return {};
  }
  if (details->PresharedKey.empty()) {
    return Fail(
        NewInvalidConfigError("Could not find ConnectionId or PresharedKey in " + filename));
  }
  // The id becomes the last segment of the URL the delete goes to.
  if (!IsSafePathSegment(id)) {
    return Fail(
        readFailure(ErrorValue("connection id " + Quote(id) + " is not a URL path segment")));
  }

  Print("Found ConnectionId: " + EscapeControls(id) + ". Disconnecting...\n");
  // From the delete to the marker: a run cut in between would leave a file
  // that records a connection the provider no longer has.
  SignalHold hold("the disconnect");
  Result<bool> deleted = ApiWireGuardDisconnect(details->WgUrl, id, details->PresharedKey);
  if (deleted) {
    Print(std::string("Disconnect successful: ") + (*deleted ? "true" : "false") + "\n");
  } else if (deleted.error().HttpStatus() == 404) {
    // Deleted earlier by a run that could not write the marker, or by the
    // provider itself: either way there is nothing left to delete.
    Print("The provider had already removed connection " + EscapeControls(id) + ".\n");
  } else {
    return Fail(NewAPIFailureError("Disconnect API call failed", deleted.error()));
  }

  if (Status marked = WriteDisconnectedMarker(filename); !marked) {
    LogPrint("Warning: Failed to update config file after disconnect: " + marked.error().Error());
  } else {
    Print("Config file updated with disconnected status: " + filename + "\n");
  }
  return {};
}
