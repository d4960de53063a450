// The five actions' handlers and validators, and the helpers they share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "error.h"

struct LocationSummary;

Status connectHandler(const Config& config);
Status validateConnectConfig(const Config& config);
Status disconnectHandler(const Config& config);
Status validateDisconnectConfig(const Config& config);
Status helpHandler(const Config& config);
Status validateHelpConfig(const Config& config);
Status listHandler(const Config& config);
Status validateListConfig(const Config& config);
// The heading and one padded line per location, in the order given.
std::string FormatLocationTable(const std::vector<LocationSummary>& locations);
Status statusHandler(const Config& config);
Status validateStatusConfig(const Config& config);

// The first of the usual WireGuard file locations that exists, or "".
std::string getDefaultWireGuardConfigPath();
// The path made absolute against the working directory. wg-quick gets the
// file this way: it takes a bare "wg0.conf" for the name of an interface.
std::string AbsolutePath(const std::string& path);

// "/etc/wireguard/wg0.conf" gives "wg0": the file's base name without ".conf".
std::string extractInterfaceName(std::string_view path);
