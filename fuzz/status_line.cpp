// The status line of an answer, as any server may send it: accepted exactly
// when the code is three digits after the first blank, followed by a blank
// or the end; the reason phrase then carries no surrounding blanks.
#include "status_line.h"

#include "fuzz_input.h"
#include "http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line = AsText(data, size);
  Result<StatusLine> status = ParseStatusLine(line);

  const size_t sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
  auto digit = [&](size_t i) { return i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; };
  const bool wellFormed = digit(0) && digit(1) && digit(2) && (rest.size() == 3 || rest[3] == ' ');
  FUZZ_CHECK(status.has_value() == wellFormed);
  if (!status) {
    FUZZ_CHECK(status.error().Error().starts_with("malformed HTTP status line \""));
    return 0;
  }
  FUZZ_CHECK(status->code >= 0 && status->code <= 999);
  const std::string& reason = status->reason;
  if (!reason.empty()) {
    FUZZ_CHECK(reason.front() != ' ' && reason.front() != '\t');
    FUZZ_CHECK(reason.back() != ' ' && reason.back() != '\t');
  }
  FUZZ_CHECK(StatusText(status->code, reason).starts_with(std::to_string(status->code)));
  return 0;
}
