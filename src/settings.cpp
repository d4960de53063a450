#include "settings.h"

#include <algorithm>

#include "text.h"
#include "url_parts.h"

std::vector<LocationSummary> GetLocations(const SettingsResponse& settings) {
  std::vector<LocationSummary> catalogue;
  catalogue.reserve(settings.VPN.Locations.size());
  for (const LocationInfo& info : settings.VPN.Locations) {
    LocationSummary s{
        .Basename = info.Basename,
        .Hostname = info.Hostname,
        .Name = info.Name,
        .Protocols = info.Protocols,
        .Hub = info.Hub,
        .SpokeId = info.SpokeId,
        .Server = {},
        .Region = info.Region,
        .ServerType = info.ServerType,
        .Status = info.Status,
        .WgUrl = {},
    };
    // Servers in the provider's own domain take connections themselves; the
    // comparison is byte for byte, so another letter case does not count.
    if (std::string_view(info.Hostname).ends_with(serverDomainSuffix)) {
      s.WgUrl = "https://" + info.Basename + "/quorvix/wg/connections";
    } else {
      s.Server = info.Hostname.substr(0, info.Hostname.find('.'));
    }
    catalogue.push_back(std::move(s));
  }
  return catalogue;
}

std::optional<LocationSummary> GetLocation(const std::vector<LocationSummary>& catalogue,
                                           std::string_view identifier) {
  for (const LocationSummary& s : catalogue) {
    if (s.Server == identifier || s.Name == identifier) return s;
  }
  return std::nullopt;
}

Status CheckConnectTarget(const LocationSummary& location) {
  if (location.WgUrl.empty()) {
    if (!IsSafePathSegment(location.SpokeId)) {
      return Fail("its spoke id " + Quote(location.SpokeId) + " is not a URL path segment");
    }
    return {};
  }
  if (!IsDnsHostName(location.Basename)) {
    return Fail("its base name " + Quote(location.Basename) + " is not a host name");
  }
  // The URL is made from the base name; it must lead there and nowhere else.
  const std::optional<std::string> host = UrlHost(location.WgUrl);
  if (!host || !EqualsIgnoreCase(*host, location.Basename)) {
    return Fail("its connection URL " + Quote(location.WgUrl) + " does not lead to " +
                Quote(location.Basename));
  }
  return {};
}

void SortForListing(std::vector<LocationSummary>& catalogue) {
  // std::string compares bytes as unsigned values: capitals before lower case.
  std::sort(catalogue.begin(), catalogue.end(),
            [](const LocationSummary& a, const LocationSummary& b) {
              if (a.Region != b.Region) return a.Region < b.Region;
              return a.Name < b.Name;
            });
}
