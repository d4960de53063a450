// status: the provider's view of this host and, verbosely, the local file
// and the interface. Every problem is a printed line; the action never fails.
#include <sys/stat.h>
#include <unistd.h>

#include "action.h"
#include "api.h"
#include "api_json.h"
#include "hints.h"
#include "logger.h"
#include "text.h"
#include "util_exec.h"
#include "wireguard_config.h"

namespace {

// Prints the provider's view of this host's connection. Each failure becomes a printed line and
// the function simply returns, so statusHandler carries on regardless.
void PrintRemoteStatus() {
  Result<std::string> body = ApiGetConnectionSelfRaw();
  if (!body) {
    Print("Failed to get remote connection status: " + body.error().Error() + "\n");
    return;
  }
  // The raw body is fetched and decoded here, rather than fetched already decoded, so it is still
  // at hand to show when decoding fails.
  Result<ConnectionStatusResponse> status = DecodeConnectionStatusResponse(*body);
  if (!status) {
    Print("Failed to parse connection status JSON: " + status.error().Error() + "\n");
    // The body's own lines stay lines; nothing else of it may drive the terminal.
    Print("Raw JSON: " + EscapeControls(*body, true) + "\n");
    return;
  }
  Print(std::string("Connected State: ") + (status->Connected ? "true" : "false") + "\n");
  if (status->Connected) {
    Print("Quorvix IP Address: " + EscapeControls(status->IP) + "\n");
    // Site is absent when the JSON has no "site" or has null, and then this line is skipped.
    if (status->Site) Print("Connected Server: " + EscapeControls(*status->Site) + "\n");
  } else {
    Print("IP Address: " + EscapeControls(status->IP) + "\n");
  }
  // Printed in both states; an empty Name or CountryCode still prints the label.
  Print("Geo Location: " + EscapeControls(status->Name) + " " +
        EscapeControls(status->CountryCode) + "\n");
}

}  // namespace

Status validateStatusConfig(const Config&) { return {}; }

// Returns the first of four fixed paths on which stat() succeeds, tried in the listed order, or an
// empty string when none exists. stat() succeeding only shows the path exists; reading it can
// still fail later, and that is reported then.
std::string getDefaultWireGuardConfigPath() {
  static constexpr const char* kCandidates[] = {
      "/etc/wireguard/wg0.conf",
      "/etc/wireguard/wg1.conf",
      "./wg0.conf",
      "./wg1.conf",
  };
  for (const char* path : kCandidates) {
    struct stat st;
    if (stat(path, &st) == 0) return path;
  }
  return "";
}

// Takes a path's last component, with trailing slashes dropped first and then one lowercase
// ".conf" removed. For example, "/etc/wireguard/wg0.conf/" becomes "wg0.conf" and then "wg0".
std::string extractInterfaceName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop always keeps one character, so a path made only of slashes arrives here as "/".
  if (path == "/") return "/";
  if (path.empty()) return ".";
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  // Only one suffix is removed and only in lowercase: "wg0.conf.conf" gives "wg0.conf", and
  // "wg0.CONF" stays whole.
  if (path.ends_with(".conf")) path.remove_suffix(5);
  return std::string(path);
}

Status statusHandler(const Config& config) {
  if (config.Verbose) Print("\nRemote Status (API):\n-------------------\n");
  PrintRemoteStatus();
  // Without -verbose, only the remote status is shown, with no heading.
  if (!config.Verbose) return {};

  Print("\nLocal Status (WireGuard Config):\n--------------------------------\n");
  std::string path = config.WireGuardConfig.Filename;
  // An explicit filename wins; the default paths are searched only when none is given.
  if (path.empty()) path = getDefaultWireGuardConfigPath();
  if (path.empty()) {
    Print("No WireGuard config file specified and no default found.\n");
    Print("Use -wgfilename to specify the config file path.\n");
    return {};
  }

  Print("Reading config file: " + path + "\n");
  Result<WireGuardConnectionDetails> details = ReadWireGuardConfig(path);
  if (!details) {
    Print("Failed to read WireGuard config: " + details.error().Error() + "\n");
    Print("This may indicate no active local connection or config file not found.\n");
    return {};
  }
  // A file whose connection id equals kDisconnectedConnectionId records a disconnected state, and
  // its details are not shown.
  bool disconnected = details->ConnectionId == kDisconnectedConnectionId;
  if (disconnected) {
    Print("Local connection status: DISCONNECTED\n");
  } else {
    Print("Local connection details found:\n");
    Print("  Connection ID: " + EscapeControls(details->ConnectionId) + "\n");
    Print("  WireGuard URL: " + EscapeControls(details->WgUrl) + "\n");
    // Only whether there is one: the key itself is a secret.
    if (!details->PresharedKey.empty()) Print("  Preshared Key: [configured]\n");
  }

  if (config.WireGuardConfig.WgQuick) {
    std::string iface = extractInterfaceName(path);
    Print("\nInterface Status:\n----------------\n");
    Print("Checking interface: " + iface + "\n");
    // A failure is printed only if the file does not record a disconnected state.
    Status shown = runCommandWithSudoRetry("wg", {"show", iface});
    if (!shown && !disconnected) {
      Print("Failed to get WireGuard interface status: " + shown.error().Error() + "\n");
      // The hint depends on whether the process already has effective uid 0.
      Print(WgShowHint(shown.error(), geteuid() == 0));
    }
  }
  // status always returns success; every problem has already been printed.
  return {};
}
