/*
 * Tests the location catalogue built by GetLocations, together with GetLocation lookup and
 * SortForListing order. Each test builds a SettingsResponse from hand-made LocationInfo values and
 * compares the summaries field by field. TwoKindsOfLocation works through host names in and out of
 * serverDomainSuffix, including edge cases.
 */
#include "settings.h"

#include <gtest/gtest.h>

namespace {

// Leaves the other LocationInfo fields empty, so a test can set only what it checks.
LocationInfo Location(std::string name, std::string hostname, std::string region = "") {
  LocationInfo l;
  l.Name = std::move(name);
  l.Hostname = std::move(hostname);
  l.Region = std::move(region);
  return l;
}

TEST(Catalogue, TwoKindsOfLocation) {
  const std::string suffix(serverDomainSuffix);
  ASSERT_EQ(suffix.size(), 19u);
  // An upper-case copy of the suffix shows that a host matches only when its letter case is the
  // same.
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
  // The cases run in the same order as GetLocations returns its summaries, so catalogue[i] lines
  // up with cases[i].
  SettingsResponse settings;
  for (const auto& c : cases) {
    LocationInfo l = Location("n", c.hostname);
    l.Basename = c.basename;
    settings.VPN.Locations.push_back(l);
  }
  std::vector<LocationSummary> catalogue = GetLocations(settings);
  ASSERT_EQ(catalogue.size(), std::size(cases));
  for (size_t i = 0; i < catalogue.size(); ++i) {
    // Hostnames differ between cases, so each one tells which case failed.
    SCOPED_TRACE(cases[i].hostname);
    EXPECT_EQ(catalogue[i].Server, cases[i].server);
    EXPECT_EQ(catalogue[i].WgUrl, cases[i].wgUrl);
    EXPECT_EQ(catalogue[i].Hostname, cases[i].hostname);
  }
}

// A summary as one comparable line, every field by name.
std::string SummaryLine(const LocationSummary& s) {
  std::string protocols;
  // Joins the protocols with commas; an empty list gives an empty value, as for Zurich.
  for (const std::string& p : s.Protocols) protocols += (protocols.empty() ? "" : ",") + p;
  return "basename=" + s.Basename + " hostname=" + s.Hostname + " name=" + s.Name +
         " protocols=" + protocols + " hub=" + s.Hub + " spoke=" + s.SpokeId +
         " server=" + s.Server + " region=" + s.Region + " type=" + s.ServerType +
         " status=" + s.Status + " url=" + s.WgUrl;
}

// Each field of the answer lands in its own field of the summary, also the
// ones no action reads.
TEST(Catalogue, CarriesEachFieldUnderItsOwnName) {
  SettingsResponse settings;
  settings.VPN.Locations = {
      {.Basename = "base",
       .Name = "Amsterdam",
       .Hostname = "nl1.example",
       .Hub = "hub",
       .SpokeId = "sp1",
       .Protocols = {"wireguard", "openvpn"},
       .Region = "EU",
       .ServerType = "p2p",
       .Status = "online"},
      {.Basename = "ch1.example",
       .Name = "Zurich",
       .Hostname = "ch-zrh-1" + std::string(serverDomainSuffix),
       .Hub = "h2",
       .SpokeId = "",
       .Protocols = {},
       .Region = "EU",
       .ServerType = "dedicated",
       .Status = "maintenance"},
  };
  std::vector<LocationSummary> catalogue = GetLocations(settings);
  ASSERT_EQ(catalogue.size(), 2u);
  // Amsterdam's host is outside the suffix, so its server is "nl1" and its URL is empty. Zurich
  // gets the URL built from its Basename and an empty server.
  EXPECT_EQ(SummaryLine(catalogue[0]),
            "basename=base hostname=nl1.example name=Amsterdam protocols=wireguard,openvpn "
            "hub=hub spoke=sp1 server=nl1 region=EU type=p2p status=online url=");
  EXPECT_EQ(SummaryLine(catalogue[1]),
            "basename=ch1.example hostname=ch-zrh-1" + std::string(serverDomainSuffix) +
                " name=Zurich protocols= hub=h2 spoke= server= region=EU type=dedicated "
                "status=maintenance url=https://ch1.example/quorvix/wg/connections");
}

// "us4" finds the location named us4 before the later one whose server id is us4; "nl2" matches by
// server. Case and trailing spaces are never folded.
TEST(Catalogue, GetLocationTakesTheFirstExactMatch) {
  SettingsResponse settings;
  settings.VPN.Locations = {
      Location("Amsterdam", "nl1.example"),
      Location("us4", "de1.example"),        // named like a later server id
      Location("Amsterdam", "nl2.example"),  // a second location of the same name
      Location("New York", "us4.example"),
  };
  auto catalogue = GetLocations(settings);
  struct Case {
    std::string id;
    std::optional<std::string> host;
  } cases[] = {
      {"Amsterdam", "nl1.example"}, {"nl2", "nl2.example"},      {"us4", "de1.example"},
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
  // An empty answer yields an empty catalogue, and any lookup in it finds nothing.
  EXPECT_FALSE(GetLocation(GetLocations({}), "Amsterdam"));
}

// Byte order puts "EU" before "EUROPE", a longer string with the same start, and both before "eu"
// because 'E' is 0x45 and 'e' is 0x65. Within EU, Name breaks the tie.
TEST(Catalogue, ListingOrderIsByteWiseByRegionThenName) {
  SettingsResponse settings;
  settings.VPN.Locations = {Location("Berlin", "", "EU"), Location("Tokyo", "", "Asia"),
                            Location("oslo", "", "eu"),   Location("Amsterdam", "", "EU"),
                            Location("Zurich", "", "EU"), Location("a", "", "EUROPE")};
  auto catalogue = GetLocations(settings);
  SortForListing(catalogue);
  std::vector<std::string> names;
  for (const auto& l : catalogue) names.push_back(l.Region + "/" + l.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Asia/Tokyo", "EU/Amsterdam", "EU/Berlin", "EU/Zurich",
                                             "EUROPE/a", "eu/oslo"}));
}

}  // namespace
