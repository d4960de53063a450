/*
 * Writes console output with raw write calls on the standard descriptors, retrying short writes
 * and EINTR. WriteStderr ignores SIGPIPE for its one write and then puts back the previous action.
 * LogPrint builds an entry from LogPrefix and EscapeControls and passes it to WriteStderr.
 */
#include "logger.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include "text.h"

namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other error drops the rest of the text.
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Print(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

void WriteStderr(std::string_view text) {
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &saved);
  WriteAll(STDERR_FILENO, text);
  sigaction(SIGPIPE, &saved, nullptr);
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteAll(STDOUT_FILENO, line);
}

std::string LogPrefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buf[32];
  // The format gives 20 characters, which fit in 32; strftime returns 0 when they do not.
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void LogPrint(std::string_view text) {
  std::string entry = LogPrefix(std::time(nullptr));
  // An entry may hold text from outside (a provider's answer, a file): its
  // line breaks stay, no other control character reaches the terminal.
  entry += EscapeControls(text, true);
  // The prefix makes entry non-empty, so back() is always valid here.
  if (entry.back() != '\n') entry += '\n';
  WriteStderr(entry);
}
