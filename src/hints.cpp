#include "hints.h"

#include "text.h"

namespace {

constexpr const char* kInstallTools =
    "Hint: wg-quick and wg come with the wireguard-tools package: install it "
    "(apt-get install wireguard-tools).\n";

// wg-quick runs under `set -e`, so a program it calls that is missing ends it
// with the shell's 127. With a DNS line the usual one is resolvconf, which
// Debian does not install by default.
constexpr const char* kInstallResolvconf =
    "Hint: wg-quick exits 127 when a program it runs is missing, for the DNS line resolvconf: "
    "install openresolv (or, with systemd-resolved, link resolvectl as resolvconf), "
    "or connect with -ignoredns.\n";

// The kernel answers a WireGuard query only with CAP_NET_ADMIN, whatever the
// interface, so a non-root wg fails even after sudo was tried.
constexpr const char* kRunAsRoot =
    "Hint: only root may query a WireGuard interface: run quorvix-wg as root "
    "(for example with sudo).\n";

bool NotFound(const ErrorValue& error, std::string_view tool) {
  return error.Error() == "exec: " + Quote(tool) + ": executable file not found in $PATH";
}

}  // namespace

std::string WgQuickUpHint(const ErrorValue& runnerError, bool dnsLine) {
  if (dnsLine && runnerError.Error() == "exit status 127") return kInstallResolvconf;
  return MissingToolHint(runnerError);
}

std::string MissingToolHint(const ErrorValue& runnerError) {
  if (NotFound(runnerError, "wg-quick") || NotFound(runnerError, "wg")) return kInstallTools;
  return "";
}

std::string WgShowHint(const ErrorValue& runnerError, bool root) {
  if (std::string hint = MissingToolHint(runnerError); !hint.empty()) return hint;
  return root ? "" : kRunAsRoot;
}
