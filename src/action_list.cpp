// list: the account's locations as a table sorted by region and name.
#include "action.h"
#include "api.h"
#include "logger.h"
#include "settings.h"
#include "text.h"

Status validateListConfig(const Config& config) {
  if (config.Account.Username.empty() || config.Account.Password.empty()) {
    return Fail(
        "username and password must be provided via config file or environment variables for "
        "'list' action");
  }
  return {};
}

std::string formatLocationTable(const std::vector<LocationSummary>& locations) {
  std::string table = "Available VPN Locations:\n";
  for (const LocationSummary& l : locations) {
    table += " - Region: " + PadRight(l.Region, 15) + " | Name: " + PadRight(l.Name, 24) +
             " | Hostname: " + PadRight(l.Hostname, 45) + " | Type: " + PadRight(l.ServerType, 8) +
             " | Status: " + l.Status + "\n";
  }
  return table;
}

Status listHandler(const Config& config) {
  auto settings = ApiGetSettings(config.Account.Username, config.Account.Password);
  if (!settings) return Fail(NewAPIFailureError("Failed to get settings", settings.error()));
  std::vector<LocationSummary> locations = GetLocations(*settings);
  SortForListing(locations);
  // One write for the whole table.
  Print(formatLocationTable(locations));
  return {};
}
