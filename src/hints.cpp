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

bool notFound(const ErrorValue& error, std::string_view tool) {
  return error.Error() == "exec: " + Quote(tool) + ": executable file not found in $PATH";
}

}  // namespace

std::string WgQuickUpHint(const ErrorValue& runner_error, bool dns_line) {
  if (dns_line && runner_error.Error() == "exit status 127") return kInstallResolvconf;
  return MissingToolHint(runner_error);
}

std::string MissingToolHint(const ErrorValue& runner_error) {
  if (notFound(runner_error, "wg-quick") || notFound(runner_error, "wg")) return kInstallTools;
  return "";
}

std::string WgShowHint(const ErrorValue& runner_error, bool root) {
  if (std::string hint = MissingToolHint(runner_error); !hint.empty()) return hint;
  return root ? "" : kRunAsRoot;
}
