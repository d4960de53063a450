// Console output: the program's own lines on standard output, unbuffered so
// they interleave correctly with child processes, and the standard logger
// (date-time prefixed entries) on standard error.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Writes the text to standard output at once, in as few system calls as the
// kernel allows. Write errors are ignored.
void Print(std::string_view text);

// Writes the text to standard output followed by a newline.
void PrintLine(std::string_view text);

// Writes the text to standard error unchanged. Failures are ignored, a closed
// reader included: it cannot end the process by SIGPIPE.
void WriteStderr(std::string_view text);

// Writes one log entry to standard error: the local date and time
// ("2006/01/02 15:04:05 "), the text, and a newline unless the text already
// ends with one. Write errors are ignored.
void LogPrint(std::string_view text);

// The prefix LogPrint puts before an entry, for the given moment.
std::string LogPrefix(std::time_t when);
