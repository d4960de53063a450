#include "settings.h"

#include <gtest/gtest.h>

namespace {

LocationInfo location(std::string name, std::string hostname, std::string region = "") {
  LocationInfo l;
  l.Name = std::move(name);
  l.Hostname = std::move(hostname);
  l.Region = std::move(region);
  return l;
}

TEST(Catalogue, TwoKindsOfLocation) {
  const std::string suffix(serverDomainSuffix);
  ASSERT_EQ(suffix.size(), 19u);
  std::string upper = suffix;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string hostname;
    std::string basename;
    std::string server;
    std::string wgUrl;
  } cases[] = {
      {"nl-ams-1" + suffix, "ams1.example", "", "https://ams1.example/quorvix/wg/connections"},
      {suffix, "b", "", "https://b/quorvix/wg/connections"},
      {"x" + suffix, "", "", "https:///quorvix/wg/connections"},
      {"nl-ams-1" + upper, "b", "nl-ams-1", ""},
      {"us4.other.example", "b", "us4", ""},
      {suffix.substr(1), "b", suffix.substr(1, suffix.find('.', 1) - 1), ""},
      {"nodot", "b", "nodot", ""},
      {".leading.dot", "b", "", ""},
      {"", "b", "", ""},
  };
  SettingsResponse settings;
  for (const auto& c : cases) {
    LocationInfo l = location("n", c.hostname);
    l.Basename = c.basename;
    settings.VPN.Locations.push_back(l);
  }
  std::vector<LocationSummary> catalogue = GetLocations(settings);
  ASSERT_EQ(catalogue.size(), std::size(cases));
  for (size_t i = 0; i < catalogue.size(); ++i) {
    SCOPED_TRACE(cases[i].hostname);
    EXPECT_EQ(catalogue[i].Server, cases[i].server);
    EXPECT_EQ(catalogue[i].WgUrl, cases[i].wgUrl);
    EXPECT_EQ(catalogue[i].Hostname, cases[i].hostname);
  }
}

TEST(Catalogue, CopiesEveryOtherField) {
  SettingsResponse settings;
  settings.VPN.Locations.push_back({"base", "Amsterdam", "nl1.example", "hub", "sp1",
                                    {"wireguard"}, "EU", "p2p", "online"});
  std::vector<LocationSummary> c = GetLocations(settings);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].Basename, "base");
  EXPECT_EQ(c[0].Name, "Amsterdam");
  EXPECT_EQ(c[0].Hub, "hub");
  EXPECT_EQ(c[0].SpokeId, "sp1");
  EXPECT_EQ(c[0].Protocols, std::vector<std::string>{"wireguard"});
  EXPECT_EQ(c[0].Region, "EU");
  EXPECT_EQ(c[0].ServerType, "p2p");
  EXPECT_EQ(c[0].Status, "online");
  EXPECT_EQ(c[0].Server, "nl1");
}

TEST(Catalogue, GetLocationTakesTheFirstExactMatch) {
  SettingsResponse settings;
  settings.VPN.Locations = {
      location("Amsterdam", "nl1.example"),
      location("us4", "de1.example"),        // named like a later server id
      location("Amsterdam", "nl2.example"),  // a second location of the same name
      location("New York", "us4.example"),
  };
  auto catalogue = GetLocations(settings);
  struct Case {
    std::string id;
    std::optional<std::string> host;
  } cases[] = {
      {"Amsterdam", "nl1.example"}, {"nl2", "nl2.example"}, {"us4", "de1.example"},
      {"New York", "us4.example"},  {"amsterdam", std::nullopt}, {"nl1 ", std::nullopt},
      {"NL1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto found = GetLocation(catalogue, c.id);
    ASSERT_EQ(found.has_value(), c.host.has_value());
    if (found) {
      EXPECT_EQ(found->Hostname, *c.host);
    }
  }
  EXPECT_FALSE(GetLocation(GetLocations({}), "Amsterdam"));
}

TEST(Catalogue, ListingOrderIsByteWiseByRegionThenName) {
  SettingsResponse settings;
  settings.VPN.Locations = {location("Berlin", "", "EU"), location("Tokyo", "", "Asia"),
                            location("oslo", "", "eu"), location("Amsterdam", "", "EU"),
                            location("Zurich", "", "EU"), location("a", "", "EUROPE")};
  auto catalogue = GetLocations(settings);
  SortForListing(catalogue);
  std::vector<std::string> names;
  for (const auto& l : catalogue) names.push_back(l.Region + "/" + l.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Asia/Tokyo", "EU/Amsterdam", "EU/Berlin",
                                             "EU/Zurich", "EUROPE/a", "eu/oslo"}));
}

}  // namespace
