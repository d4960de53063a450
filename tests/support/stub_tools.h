// Stand-ins for wg-quick, wg and sudo: shell scripts in a directory put
// first on PATH, which record every call and answer as a test tells them.
#pragma once

#include <string>
#include <vector>

class StubTools {
 public:
  // Creates `dir` and the three stubs in it.
  explicit StubTools(std::string dir);

  const std::string& Dir() const { return dir_; }

  // How the stub named `tool` ("wg-quick", "wg" or "sudo") answers from now
  // on: its exit status and what it prints on each stream. `underSudo`
  // selects the answer when the stub runs as a child of the sudo stub.
  void Answer(const std::string& tool, int exitStatus, const std::string& out = "",
              const std::string& err = "", bool underSudo = false);
  // Shell commands the stub named `tool` runs after recording its call and
  // before it answers, on every call (under sudo too), such as "kill -KILL $$"
  // for a tool that gets killed.
  void Script(const std::string& tool, const std::string& shell);
  // Removes a stub, so that the tool is missing from its directory.
  void Remove(const std::string& tool);

  // Every call so far, in order, as "tool arg1 arg2 ..." (sudo's wrapped
  // call is recorded too, as "sudo wg show wg0" then "wg show wg0").
  std::vector<std::string> Calls() const;

 private:
  std::string dir_;
};
