/*
 * Checks the hints against the runner's real error for a missing tool, made by running the tool
 * with PATH pointing at an empty directory, since the hints compare that message exactly. Other
 * failures are built directly as errors. Each case expects either no hint or a single line that
 * starts with "Hint: " and contains a key phrase.
 */
#include "hints.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "files.h"
#include "util_exec.h"

namespace {

// The runner's own error for a tool that is not on PATH, so that the hints
// notice when that message changes.
ErrorValue NotFound(const std::string& tool) {
  TempDir empty;
  const char* saved = std::getenv("PATH");
  std::string old = saved ? saved : "";
  // The old PATH is put back right after the run so later tests search the usual places.
  setenv("PATH", empty.Path().c_str(), 1);
  Status run = runCommand(tool, {"show"});
  setenv("PATH", old.c_str(), 1);
  EXPECT_FALSE(run);
  // Should the run succeed after all, the failed expectation is recorded and an empty error is
  // returned so the table still builds.
  return run ? ErrorValue("") : run.error();
}

bool Says(const std::string& hint, const std::string& part) {
  // The first newline being the last character means the hint is exactly one line.
  return hint.starts_with("Hint: ") && hint.ends_with("\n") && hint.find('\n') == hint.size() - 1 &&
         hint.find(part) != std::string::npos;
}

TEST(Hints, NameTheFixForTheFailuresUsersMeet) {
  const ErrorValue exit127("exit status 127"), exit1("exit status 1");
  const ErrorValue killed("signal: killed");
  const std::string tools = "apt-get install wireguard-tools";
  const std::string resolvconf = "install openresolv";
  const std::string root = "run quorvix-wg as root";
  struct Case {
    std::string name;
    std::string hint;
    std::string says;  // empty: no hint
  } cases[] = {
      {"up: no wg-quick", WgQuickUpHint(NotFound("wg-quick"), true), tools},
      {"up: no wg-quick, no DNS line", WgQuickUpHint(NotFound("wg-quick"), false), tools},
      {"up: 127 with a DNS line", WgQuickUpHint(exit127, true), resolvconf},
      {"up: 127 without a DNS line", WgQuickUpHint(exit127, false), ""},
      {"up: other exit", WgQuickUpHint(exit1, true), ""},
      {"up: killed", WgQuickUpHint(killed, true), ""},
      {"down: no wg-quick", MissingToolHint(NotFound("wg-quick")), tools},
      {"down: exit", MissingToolHint(exit1), ""},
      {"another tool missing", MissingToolHint(NotFound("resolvconf")), ""},
      {"show: no wg, root", WgShowHint(NotFound("wg"), true), tools},
      {"show: no wg, not root", WgShowHint(NotFound("wg"), false), tools},
      {"show: fails as root", WgShowHint(exit1, true), ""},
      {"show: fails, not root", WgShowHint(exit1, false), root},
      // The retry under sudo could not start: being root is still the fix.
      {"show: no sudo, not root", WgShowHint(NotFound("sudo"), false), root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty phrase means the failure must get no hint at all.
    if (c.says.empty()) {
      EXPECT_EQ(c.hint, "");
    } else {
      // EXPECT_PRED2 prints both the hint and the phrase when the check fails.
      EXPECT_PRED2(Says, c.hint, c.says);
    }
  }
}

}  // namespace
