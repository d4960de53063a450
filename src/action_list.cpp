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

std::string FormatLocationTable(const std::vector<LocationSummary>& locations) {
  std::string table = "Available VPN Locations:\n";
  // Every field is the provider's text: one field stays on its line and no
  // escape sequence reaches the terminal.
  auto cell = [](const std::string& text, size_t width) {
    return PadRight(EscapeControls(text), width);
  };
  for (const LocationSummary& l : locations) {
    table += " - Region: " + cell(l.Region, 15) + " | Name: " + cell(l.Name, 24) +
             " | Hostname: " + cell(l.Hostname, 45) + " | Type: " + cell(l.ServerType, 8) +
             " | Status: " + EscapeControls(l.Status) + "\n";
  }
  return table;
}

Status listHandler(const Config& config) {
  auto settings = ApiGetSettings(config.Account.Username, config.Account.Password);
  if (!settings) return Fail(NewAPIFailureError("Failed to get settings", settings.error()));
  std::vector<LocationSummary> locations = GetLocations(*settings);
  SortForListing(locations);
  // One write for the whole table.
  Print(FormatLocationTable(locations));
  return {};
}
