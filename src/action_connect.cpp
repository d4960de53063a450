// connect: register a fresh key with the chosen location, write the
// WireGuard file and optionally bring the interface up.
//
// The file is the only record of the registration, so everything that
// depends only on this machine is checked before the provider is asked, a
// registration that cannot be recorded is deleted again, and the step from
// sending the request to the file being in place is not cut short by a
// signal.
#include "action.h"
#include "api.h"
#include "hints.h"
#include "logger.h"
#include "settings.h"
#include "signals.h"
#include "text.h"
#include "url_parts.h"
#include "util_exec.h"
#include "wireguard_config.h"
#include "wireguard_keys.h"

namespace {

ErrorValue WriteFailure(ErrorValue cause) {
  return NewWireGuardError("Failed to write WireGuard config", std::move(cause));
}

// wg-quick names the interface after the file: "wg0.conf" brings up "wg0".
Status CheckWgQuickName(const std::string& filename) {
  const std::string_view name = std::string_view(filename).substr(filename.rfind('/') + 1);
  std::string_view iface = name;
  bool valid = iface.ends_with(".conf");
  if (valid) iface.remove_suffix(5);
  valid = valid && !iface.empty() && iface.size() <= 15 &&
          iface.find_first_not_of(
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
              "0123456789_=+.-") == std::string_view::npos;
  if (valid) return {};
  return Fail(NewInvalidConfigError(
      "wg-quick cannot bring up " + Quote(filename) +
      ": the file name must be an interface name of 1 to 15 letters, digits or _=+.- "
      "followed by \".conf\""));
}

// A file that still records a live connection is the only way to delete
// that connection later; it is never overwritten.
Status CheckNoLiveRecord(const std::string& target, const std::string& filename) {
  Result<std::string> id = RecordedConnectionId(target);
  if (!id) return Fail(WriteFailure(id.error()));
  if (id->empty() || *id == kDisconnectedConnectionId) return {};
  return Fail(WriteFailure(ErrorValue(
      filename + " records the connection " + EscapeControls(*id) +
      ", which may still be registered at the provider: run \"quorvix-wg disconnect\" with "
      "this file first (or remove the file if that connection is known to be gone)")));
}

// The failure, and one line on what became of the connection the provider
// registered but the file does not record.
ErrorValue RollBack(const ConnectResult& connection, const ErrorValue& failure) {
  const std::string& id = connection.response.ConnectionId;
  if (!IsSafePathSegment(id)) {
    return failure.WithNote(
        "The provider may still hold the new connection: its id cannot be sent back safely to "
        "delete it.");
  }
  const std::string shown = EscapeControls(id);
  Result<bool> deleted =
      ApiWireGuardDisconnect(connection.url, id, connection.response.Peer.PresharedKey);
  if (deleted) return failure.WithNote("The new connection " + shown + " was deleted again.");
  if (deleted.error().HttpStatus() == 404) {
    return failure.WithNote("The new connection " + shown + " is not registered any more.");
  }
  return failure.WithNote(
      "The new connection " + shown +
      " is still registered at the provider; deleting it failed: " + deleted.error().Error());
}

}  // namespace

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

Status connectHandler(const Config& config) {
  const auto& account = config.Account;
  const auto& wg = config.WireGuardConfig;

  // Local checks first: a mistake here must not cost a registration.
  if (auto s = validateFormatString(wg.PostUp); !s) {
    return Fail(WriteFailure(ErrorValue::Wrap("invalid PostUp format string", s.error())));
  }
  if (auto s = validateFormatString(wg.PostDown); !s) {
    return Fail(WriteFailure(ErrorValue::Wrap("invalid PostDown format string", s.error())));
  }
  if (wg.WgQuick) {
    if (auto s = CheckWgQuickName(wg.Filename); !s) return s;
  }
  Result<std::string> target = ResolveWireGuardConfigFile(wg.Filename);
  if (!target) return Fail(WriteFailure(target.error()));
  Result<FileLock> lock = FileLock::Acquire(*target, wg.Filename);
  if (!lock) return Fail(WriteFailure(lock.error()));
  if (auto s = CheckNoLiveRecord(*target, wg.Filename); !s) return s;
  // Room for the 17 lines: keys, addresses and the user's own commands.
  Result<FileReplacement> file =
      CreateWireGuardConfigFile(wg.Filename, *target, 4096 + wg.PostUp.size() + wg.PostDown.size());
  if (!file) return Fail(WriteFailure(file.error()));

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
  // The credentials go where the location says: only to a host and path
  // that cannot be turned into another.
  if (auto s = CheckConnectTarget(*location); !s) {
    return Fail(NewAPIFailureError("Refusing location " + Quote(location->Name), s.error()));
  }
  Print("Found location: " + EscapeControls(location->Name) + " (" +
        EscapeControls(location->Server) + "), connecting...\n");

  Result<WireGuardKeyPair> keys = GenerateWireGuardKeyPair();
  if (!keys) return Fail(NewWireGuardError("Failed to generate WireGuard key pair", keys.error()));

  {
    // From the request to the file in place (or the registration undone).
    SignalHold hold("the new connection's registration");
    Result<ConnectResult> connection =
        ApiWireGuardConnect(location->WgUrl, location->SpokeId, location->Server, keys->PublicKey,
                            account.Username, account.Password, settings->Realm);
    if (!connection) {
      return Fail(NewAPIFailureError("WireGuard connect API failed", connection.error()));
    }
    Result<std::string> text =
        RenderWireGuardConfig(keys->PrivateKey, connection->url, connection->response, wg.IgnoreDNS,
                              wg.PostUp, wg.PostDown);
    Status written = text ? file->Commit(*text) : Fail(text.error());
    if (!written) return Fail(RollBack(*connection, WriteFailure(written.error())));
    Print("Successfully wrote WireGuard configuration to " + wg.Filename + "\n");
  }
  ExitIfSignalled();

  if (wg.WgQuick) {
    PrintLine("Attempting to bring up WireGuard interface with wg-quick...");
    if (Status up = runCommand("wg-quick", {"up", AbsolutePath(wg.Filename)}); !up) {
      return Fail(NewCommandError("Failed to bring up WireGuard interface", up.error())
                      .WithHint(WgQuickUpHint(up.error(), !wg.IgnoreDNS)));
    }
    PrintLine("WireGuard interface is up.");
  }
  return {};
}
