#include "logger.h"

#include <errno.h>
#include <unistd.h>

namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Print(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

void PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(STDOUT_FILENO, line);
}

std::string LogPrefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void LogPrint(std::string_view text) {
  std::string entry = LogPrefix(std::time(nullptr));
  entry += text;
  if (entry.back() != '\n') entry += '\n';
  WriteAll(STDERR_FILENO, entry);
}
