// connect: register a fresh key with the chosen location, write the
// WireGuard file and optionally bring the interface up.
#include "action.h"
#include "api.h"
#include "hints.h"
#include "logger.h"
#include "settings.h"
#include "util_exec.h"
#include "wireguard_config.h"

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

// Nothing is undone on a failure: a connection the provider registered stays
// registered, and a written file stays written.
Status connectHandler(const Config& config) {
  const auto& account = config.Account;
  const auto& wg = config.WireGuardConfig;

  Result<SettingsResponse> settings = ApiGetSettings(account.Username, account.Password);
  if (!settings) {
    return Fail(NewAPIFailureError("Failed to get settings to find server", settings.error()));
  }

  std::vector<LocationSummary> catalogue = GetLocations(*settings);
  std::optional<LocationSummary> location =
      GetLocation(catalogue, config.Connection.ServerIdentifier);
  if (!location) {
    return Fail(NewInvalidConfigError("Could not find a location server identifier: '" +
                                      config.Connection.ServerIdentifier + "'"));
  }
  Print("Found location: " + location->Name + " (" + location->Server + "), connecting...\n");

  Result<WireGuardKeyPair> keys = GenerateWireGuardKeyPair();
  if (!keys) return Fail(NewWireGuardError("Failed to generate WireGuard key pair", keys.error()));

  Result<ConnectResult> connection =
      ApiWireGuardConnect(location->WgUrl, location->SpokeId, location->Server, keys->PublicKey,
                          account.Username, account.Password, settings->Realm);
  if (!connection) {
    return Fail(NewAPIFailureError("WireGuard connect API failed", connection.error()));
  }

  Status written =
      WriteWireGuardConfig(wg.Filename, keys->PrivateKey, connection->Url, connection->Response,
                           wg.IgnoreDNS, wg.PostUp, wg.PostDown);
  if (!written) return Fail(NewWireGuardError("Failed to write WireGuard config", written.error()));
  Print("Successfully wrote WireGuard configuration to " + wg.Filename + "\n");

  if (wg.WgQuick) {
    PrintLine("Attempting to bring up WireGuard interface with wg-quick...");
    if (Status up = runCommand("wg-quick", {"up", wg.Filename}); !up) {
      return Fail(NewCommandError("Failed to bring up WireGuard interface", up.error())
                      .WithHint(WgQuickUpHint(up.error(), !wg.IgnoreDNS)));
    }
    PrintLine("WireGuard interface is up.");
  }
  return {};
}
