// The command line: the option parser on any arguments, then NewConfig on
// those it accepts. The input holds the arguments after the program's name,
// separated by NULs. A Config that loads carries the action word and every
// option that was given.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "config.h"
#include "flags.h"
#include "fuzz_input.h"

namespace {

// A run with no configuration file and no QUORVIX_ variables, whose output
// (the hint about a missing file) goes nowhere.
void Isolate() {
  setenv("HOME", "/nonexistent/fuzz-home", 1);
  unsetenv("XDG_CONFIG_HOME");
  for (char** e = environ; *e != nullptr;) {
    if (std::strncmp(*e, "QUORVIX_", 8) == 0) {
      std::string name(*e, std::strcspn(*e, "="));
      unsetenv(name.c_str());
    } else {
      ++e;
    }
  }
  int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
}

// The options as NewConfig defines them; only names and kinds matter here.
FlagSet Options() {
  FlagSet flags("quorvix-wg");
  flags.String("config", "", "");
  for (const char* name : {"server", "user", "wgfilename"}) flags.String(name, "", "");
  flags.Bool("ignoredns", false, "");
  for (const char* name : {"postup", "postdown"}) flags.String(name, "", "");
  flags.Bool("wg-quick", false, "");
  flags.Bool("verbose", false, "");
  return flags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool isolated = (Isolate(), true);
  (void)isolated;
  std::vector<std::string> args = {"quorvix-wg"};
  std::string_view input = AsText(data, size);
  while (!input.empty() && args.size() < 24) {
    size_t nul = input.find('\0');
    args.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul == std::string_view::npos ? input.size() : nul + 1);
  }

  FlagSet flags = Options();
  std::vector<std::string> options(args.begin() + std::min<size_t>(args.size(), 2), args.end());
  FlagSet::ParseResult parsed = flags.TryParse(options);
  if (parsed.outcome == FlagSet::Outcome::kError) FUZZ_CHECK(!parsed.error.empty());
  flags.Usage();

  // NewConfig ends the process where TryParse reports an error or help, and
  // reads whatever file -config names, which could block; those stay out.
  if (parsed.outcome != FlagSet::Outcome::kParsed) return 0;
  for (const std::string& a : args) {
    if (a.find("config") != std::string::npos) return 0;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Result<Config> config = NewConfig(static_cast<int>(args.size()), argv.data());
  if (!config) {
    FUZZ_CHECK(!config.error().Error().empty());
    return 0;
  }
  FUZZ_CHECK(config->Action == args[1]);
  auto text = [&](const char* name, const std::string& field) {
    if (!flags.GetString(name).empty()) FUZZ_CHECK(field == flags.GetString(name));
  };
  text("server", config->Connection.ServerIdentifier);
  text("user", config->Account.Username);
  text("wgfilename", config->WireGuardConfig.Filename);
  text("postup", config->WireGuardConfig.PostUp);
  text("postdown", config->WireGuardConfig.PostDown);
  auto flag = [&](const char* name, bool field) {
    if (flags.IsSet(name)) FUZZ_CHECK(field == flags.GetBool(name));
  };
  flag("ignoredns", config->WireGuardConfig.IgnoreDNS);
  flag("wg-quick", config->WireGuardConfig.WgQuick);
  flag("verbose", config->Verbose);
  return 0;
}
