/*
 * Table test of extractInterfaceName. It covers plain paths, trailing slashes, paths of only
 * slashes, a bare ".conf", a doubled suffix and an uppercase suffix.
 */
#include <gtest/gtest.h>

#include "action.h"

TEST(ExtractInterfaceName, BaseNameWithoutOneConfSuffix) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/etc/wireguard/wg0.conf", "wg0"},
      {"./wg1.conf", "wg1"},
      {"wg2.conf", "wg2"},
      {"/etc/wireguard/tunnel", "tunnel"},
      {"/etc/wireguard/wg0.conf.conf", "wg0.conf"},
      {"/etc/wireguard/.conf", ""},
      {"/etc/wireguard/wg0.conf/", "wg0"},
      {"/etc/wireguard//", "wireguard"},
      {"/", "/"},
      {"///", "/"},
      {"wg0.CONF", "wg0.CONF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractInterfaceName(c.path), c.name) << c.path;
  }
}
