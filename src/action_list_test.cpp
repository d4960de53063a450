/*
 * Checks FormatLocationTable's padding. Each cell is padded to a width counted in characters, not
 * bytes. A value longer than its width is kept whole and pushes the later columns right. An empty
 * list yields only the heading line.
 */
#include <gtest/gtest.h>

#include "action.h"
#include "settings.h"

namespace {

TEST(ListTable, PadsByCodePointsAndNeverCuts) {
  LocationSummary ascii;
  ascii.Hostname = "nl1.example";
  ascii.Name = "Zurich";
  ascii.Region = "EU";
  ascii.ServerType = "p2p";
  ascii.Status = "online";
  LocationSummary wide = ascii;
  // "ü" is two bytes in UTF-8 but one character, so this cell gets 18 padding spaces, the same as
  // "Zurich".
  wide.Name = "Z\u00fcrich";  // six characters, seven bytes
  LocationSummary longHost = ascii;
  longHost.Hostname = std::string(50, 'h');
  longHost.Status = "";
  EXPECT_EQ(
      FormatLocationTable({ascii, wide, longHost}),
      "Available VPN Locations:\n"
      " - Region: EU              | Name: Zurich                   | Hostname: nl1.example"
      "                                   | Type: p2p      | Status: online\n"
      " - Region: EU              | Name: Z\u00fcrich                   | Hostname: nl1.example"
      "                                   | Type: p2p      | Status: online\n"
      " - Region: EU              | Name: Zurich                   | Hostname: " +
          std::string(50, 'h') + " | Type: p2p      | Status: \n");
  EXPECT_EQ(FormatLocationTable({}), "Available VPN Locations:\n");
}

}  // namespace
