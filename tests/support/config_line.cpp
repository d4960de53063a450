/*
 * Joins a Config's fields into one line of key=value pairs separated by blanks, with booleans as 1
 * or 0. Text values are inserted as they are.
 */
#include "config_line.h"

std::string ConfigLine(const Config& config) {
  auto flag = [](bool on) { return on ? "1" : "0"; };
  const WireGuardConfig& wg = config.WireGuardConfig;
  return "server=" + config.Connection.ServerIdentifier + " user=" + config.Account.Username +
         " pass=" + config.Account.Password + " file=" + wg.Filename +
         " dns=" + flag(wg.IgnoreDNS) + " up=" + wg.PostUp + " down=" + wg.PostDown +
         " quick=" + flag(wg.WgQuick) + " action=" + config.Action +
         " verbose=" + flag(config.Verbose);
}
