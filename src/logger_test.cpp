/*
 * Checks LogPrefix under fixed TZ values, then restores the caller's TZ so later tests see their
 * own zone.
 */
#include "logger.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Logger, PrefixIsLocalDateTimeWithFixedWidths) {
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 2024-03-05 07:08:09 UTC
  EXPECT_EQ(LogPrefix(1709622489), "2024/03/05 07:08:09 ");
  setenv("TZ", "Asia/Kolkata", 1);  // UTC+05:30: local time, not UTC
  tzset();
  EXPECT_EQ(LogPrefix(1709622489), "2024/03/05 12:38:09 ");
  // A TZ that was absent is unset again rather than left set to an empty value.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
