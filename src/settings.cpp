#include "settings.h"

// Placeholders until the catalogue is in.
std::vector<LocationSummary> GetLocations(const SettingsResponse&) { return {}; }
std::optional<LocationSummary> GetLocation(const std::vector<LocationSummary>&, std::string_view) {
  return std::nullopt;
}
void SortForListing(std::vector<LocationSummary>&) {}
