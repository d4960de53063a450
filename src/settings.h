// The location catalogue: the provider's locations as the actions use them,
// and the order in which list shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.h"
#include "error.h"

// Suffix (with its leading dot) of server host names that take connections
// themselves, fixed at build time.
inline constexpr std::string_view serverDomainSuffix = QUORVIX_SERVER_DOMAIN_SUFFIX;

struct LocationSummary {
  std::string Basename;
  std::string Hostname;
  std::string Name;
  std::vector<std::string> Protocols;
  std::string Hub;
  std::string SpokeId;
  std::string Server;  // short server id; empty for locations with their own URL
  std::string Region;
  std::string ServerType;
  std::string Status;
  std::string WgUrl;  // the location's own connection URL, or empty
};

// One summary per location, in the answer's order.
std::vector<LocationSummary> GetLocations(const SettingsResponse& settings);
// The first location whose Server or Name equals the identifier exactly.
std::optional<LocationSummary> GetLocation(const std::vector<LocationSummary>& catalogue,
                                           std::string_view identifier);
// Whether connect may send the account's credentials where this location
// says: a connection URL of its own must be https to exactly its base name,
// a DNS host name; otherwise the spoke id must be one URL path segment.
Status CheckConnectTarget(const LocationSummary& location);
// Sorts into listing order: by Region, then Name, byte-wise.
void SortForListing(std::vector<LocationSummary>& catalogue);
