// connect: register a fresh key with the chosen location, write the
// WireGuard file and optionally bring the interface up.
#include "action.h"

Status validateConnectConfig(const Config& config) {
  if (config.Account.Username.empty() || config.Account.Password.empty()) {
    return Fail("username and password must be provided via config file or environment variables");
  }
  if (config.Connection.ServerIdentifier.empty()) {
    return Fail("server must be provided for 'connect' action");
  }
  if (config.WireGuardConfig.Filename.empty()) {
    return Fail("wireguard config filename must be provided for 'connect' action");
  }
  return {};
}

Status connectHandler(const Config&) { return Fail("the connect action is not available yet"); }
