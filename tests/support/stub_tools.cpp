/*
 * Installs one shell script under three names, and the script branches on its own name. Each call
 * appends a line to calls.log and sources an optional <tool>.script. Under the name sudo, it then
 * re-executes the named stub with STUB_UNDER_SUDO set. Under any other name, it replies from the
 * <tool>.answer exit, out and err files that Answer writes. Calls reads the log back.
 */
#include "stub_tools.h"

#include <sstream>

#include "files.h"

namespace {

// Only shell built-ins, so the stubs work with PATH holding nothing else.
// Arguments are recorded one call a line, separated by blanks.
const char* kStub = R"(#!/bin/sh
self=${0##*/}
here=${0%/*}
line=$self
for a in "$@"; do line="$line $a"; done
printf '%s\n' "$line" >> "$here/calls.log"
if [ -e "$here/$self.script" ]; then
  . "$here/$self.script"
fi
if [ "$self" = sudo ]; then
  tool=$1
  shift
  export STUB_UNDER_SUDO=1
  exec "$here/$tool" "$@"
fi
answer=$here/$self.answer
[ -n "$STUB_UNDER_SUDO" ] && [ -e "$here/$self.sudo.answer.exit" ] && answer=$here/$self.sudo.answer
code=0
[ -e "$answer.exit" ] && read -r code < "$answer.exit"
if [ -e "$answer.out" ]; then
  while IFS= read -r l || [ -n "$l" ]; do printf '%s\n' "$l"; done < "$answer.out"
fi
if [ -e "$answer.err" ]; then
  while IFS= read -r l || [ -n "$l" ]; do printf '%s\n' "$l" >&2; done < "$answer.err"
fi
exit "$code"
)";

}  // namespace

StubTools::StubTools(std::string dir) : dir_(std::move(dir)) {
  for (const char* tool : {"wg-quick", "wg", "sudo"}) WriteFile(dir_ + "/" + tool, kStub, 0755);
  // Starts an empty log, which the stubs append to with >>.
  WriteFile(dir_ + "/calls.log", "");
}

void StubTools::Answer(const std::string& tool, int exitStatus, const std::string& out,
                       const std::string& err, bool underSudo) {
  // For example, Answer("wg", 1, "", "", true) writes wg.sudo.answer.*. The stub uses these only
  // when STUB_UNDER_SUDO is set and the .exit file exists.
  std::string base = dir_ + "/" + tool + (underSudo ? ".sudo" : "") + ".answer";
  // The trailing newline lets the stub's `read -r` take the code. Without any answer files, a stub
  // exits 0 silently.
  WriteFile(base + ".exit", std::to_string(exitStatus) + "\n");
  WriteFile(base + ".out", out);
  WriteFile(base + ".err", err);
}

// The stub sources this with ".", so it can use $here, $self and $$.
void StubTools::Script(const std::string& tool, const std::string& shell) {
  WriteFile(dir_ + "/" + tool + ".script", shell);
}

void StubTools::Remove(const std::string& tool) { std::remove((dir_ + "/" + tool).c_str()); }

std::vector<std::string> StubTools::Calls() const {
  std::vector<std::string> calls;
  std::istringstream in(ReadFile(dir_ + "/calls.log"));
  // Arguments are joined by single blanks without quoting, so a blank inside an argument cannot be
  // told apart from a separator.
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}
