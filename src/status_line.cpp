#include "status_line.h"

#include "text.h"

namespace {

// Enough of a bad line to recognise it; a server may send kilobytes.
constexpr size_t kShownLength = 80;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<StatusLine> ParseStatusLine(std::string_view line) {
  auto malformed = [&] {
    std::string shown = Quote(line.substr(0, kShownLength));
    if (line.size() > kShownLength) shown += "...";
    return Fail("malformed HTTP status line " + shown);
  };
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return malformed();
  std::string_view rest = line.substr(sp + 1);
  // "200junk" or "2000" would otherwise read as 200, and "20" as a code.
  if (rest.size() < 3 || !IsDigit(rest[0]) || !IsDigit(rest[1]) || !IsDigit(rest[2]) ||
      (rest.size() > 3 && rest[3] != ' ')) {
    return malformed();
  }
  StatusLine status;
  status.code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  rest.remove_prefix(3);
  const size_t first = rest.find_first_not_of(" \t");
  if (first != std::string_view::npos) {
    status.reason = rest.substr(first, rest.find_last_not_of(" \t") - first + 1);
  }
  return status;
}
