/*
 * Runs the built program in a fresh temporary home that also serves as the working directory, with
 * a fixed minimal environment. Run prepends the program path as argument zero. LogEntryText checks
 * a log line's date-time prefix against the clock and strips it.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "logger.h"

std::string ProgramPath() { return QUORVIX_WG_BINARY; }

std::string Banner() { return "quorvix-wg " QUORVIX_VERSION " (prod)\n"; }

// TZ=UTC makes the program print its log time in UTC, which LogEntryText reads back with timegm.
CliSandbox::CliSandbox() {
  options.env = {
      {"HOME", dir_.Path()},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"TZ", "UTC"},
      {"LANG", "C.UTF-8"},
  };
  options.cwd = dir_.Path();
}

std::string CliSandbox::DefaultConfigPath() const {
  return dir_.Path() + "/.config/quorvix/config.yaml";
}

void CliSandbox::WriteDefaultConfig(std::string_view yaml) const {
  WriteFile(DefaultConfigPath(), yaml);
}

RunResult CliSandbox::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, options);
}

std::string LogEntryText(const std::string& err) {
  // Anchored, so the prefix must open `err`.
  static const std::regex kPrefix(R"(^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) )");
  std::smatch m;
  if (!std::regex_search(err, m, kPrefix)) {
    ADD_FAILURE() << "no log date-time prefix in: " << err;
    return err;
  }
  // The prefix must be the local time of the run (the sandbox uses UTC).
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  std::time_t logged = timegm(&tm);
  std::time_t now = std::time(nullptr);
  // The time is accepted from 120 seconds before now to 1 second after. With now=1000, 999 passes,
  // while 1002 and 879 fail.
  if (logged > now + 1 || logged < now - 120) {
    ADD_FAILURE() << "log time " << m[0] << " is not the time of the run";
  }
  if (err.empty() || err.back() != '\n') ADD_FAILURE() << "log entry without final newline";
  // The suffix keeps the final newline.
  return m.suffix();
}
