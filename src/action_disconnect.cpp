// disconnect: take the interface down, delete the connection at the
// provider and leave the disconnected marker in the WireGuard file.
#include "action.h"

Status validateDisconnectConfig(const Config& config) {
  if (config.WireGuardConfig.Filename.empty()) {
    return Fail("wireguard config filename must be provided for 'disconnect' action");
  }
  return {};
}

Status disconnectHandler(const Config&) { return Fail("the disconnect action is not available yet"); }
