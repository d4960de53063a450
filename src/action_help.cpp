// help: the usage text and, verbosely, requirements and an example
// configuration file.
#include "action.h"
#include "logger.h"

namespace {

// Printed on every help call, verbose or not. The columns are lined up with tab characters, so how
// they align depends on the terminal's tab stops.
constexpr std::string_view kUsageText =
    "Quorvix WG\n"
    "A command-line tool for managing Quorvix connections using their WireGuard API.\n"
    "\n"
    "Usage:\n"
    "    quorvix-wg help [-verbose]\t\tShow usage info.\n"
    "    quorvix-wg connect [options]\t\tStart a WireGuard connection.\n"
    "    quorvix-wg disconnect\t\t\t\tDisconnect.\n"
    "    quorvix-wg list\t\t\t\t\tList available VPN locations.\n"
    "    quorvix-wg status [-verbose]\t\tShow connection status.\n"
    "\n"
    "Options:\n"
    "    -config <path>\t\tPath to YAML config file.\n"
    "    -server <id>\t\tShort or long server ID for connection (e.g. us4 or New York).\n"
    "    -user <user>\t\tAccount username for authentication.\n"
    "    -wgfilename <path>\tPath to WireGuard config file.\n"
    "    -ignoredns\t\t\tOmit DNS servers from WireGuard config (use host DNS for VPN).\n"
    "    -wg-quick\t\t\tUse wg-quick to manage the connection.\n"
    "    -postup <cmd>\t\tWireGuard PostUp command.\n"
    "    -postdown <cmd>\t\tWireGuard PostDown command.\n"
    "    -verbose\t\t\tVerbose output for help and status commands.\n";

// Appended only with -verbose, after the usage text and its blank line. The part between the two
// --- lines is an example YAML file of the kind the -config flag reads. The text ends in a newline
// and the handler adds another, so verbose output closes with a blank line.
constexpr std::string_view kLongText =
    "Requirements:\n"
    "    - The WireGuard kernel modules.\n"
    "    - wg-quick (if using the -wg-quick feature)\n"
    "\n"
    "Account Credentials:\n"
    "    You Quorvix username and password must be provided either in the configuration file "
    "(recommended for persistent setups) or via \"QUORVIX_ACCOUNT.USERNAME\" and "
    "\"QUORVIX_ACCOUNT.PASSWORD\" env variables.\n"
    "\n"
    "Config:\n"
    "    By default the app looks for a config.yaml configuration file in "
    "\"$XDG_CONFIG_HOME/quorvix/\" or \"$HOME/.config/quorvix/\" if XDG_CONFIG_HOME is not set. "
    "You can override the path with the -config flag.\n"
    "\n"
    "    Example config.yaml\n"
    "---\n"
    "# ~/.config/quorvix/config.yaml\n"
    "\n"
    "# Your Quorvix account credentials\n"
    "account:\n"
    "    username: \"you@example.com\"\n"
    "    password: \"your-password\"\n"
    "\n"
    "# Default connection settings\n"
    "connection:\n"
    "    # The server to connect to. Can be a short name (e.g., \"us4\") or a display name "
    "(e.g., \"New York\").\n"
    "    server: \"New York\"\n"
    "\n"
    "    # Settings for the generated WireGuard configuration file\n"
    "wireguard-config:\n"
    "    # The path where the WireGuard config file will be written.\n"
    "    filename: \"/etc/wireguard/wg0.conf\"\n"
    "\n"
    "    # If true, the DNS line will be omitted from the config file and the host DNS resolver "
    "will be used for the VPN connection.\n"
    "    ignoredns: false\n"
    "\n"
    "    # If true, 'wg-quick up' and 'wg-quick down' will be used to manage the connection.\n"
    "    wg-quick: true\n"
    "\n"
    "    # Optional PostUp and PostDown scripts for advanced routing.\n"
    "    # The placeholder %s will be replaced with the peer's IP address.\n"
    "    # These scripts configure the route to the VPN server and are needed in most "
    "environments.\n"
    "    # Replace \"192.168.0.1\" with the IP address of your network gateway if needed.\n"
    "    postup: \"ip route add %s/32 via 192.168.0.1\"\n"
    "    postdown: \"ip route del %s/32 via 192.168.0.1\"\n"
    "---\n";

}  // namespace

// help accepts any Config: the empty Status is success, so neither a missing credential nor any
// flag stops it.
Status validateHelpConfig(const Config&) { return {}; }

// Builds the whole text first and hands it to Print in one call, so the usage and the long text
// are printed together.
Status helpHandler(const Config& config) {
  std::string out(kUsageText);
  // kUsageText already ends in a newline, so this one leaves a blank line after it.
  out += '\n';
  if (config.Verbose) {
    out += kLongText;
    out += '\n';
  }
  Print(out);
  // help always returns success.
  return {};
}
