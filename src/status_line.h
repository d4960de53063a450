// The status line that opens an HTTP/1.x answer ("HTTP/1.1 401 Unauthorized"),
// or the one the HTTP client makes up for an HTTP/2 answer ("HTTP/2 200 ").
#pragma once

#include <string>
#include <string_view>

#include "error.h"

struct StatusLine {
  long code = 0;
  std::string reason;  // without surrounding blanks; empty when none was sent
};

// Parses a status line without its line break. The code must be exactly
// three digits after the first blank, followed by a blank or the end of
// the line; anything else fails with `malformed HTTP status line "<line>"`
// (the line escaped and cut short, as it comes from the server).
Result<StatusLine> ParseStatusLine(std::string_view line);
