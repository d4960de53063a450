/*
 * Builds the run's Config from the command line. The subcommand in argv[1] is checked first, then
 * the options after it are parsed. The YAML file named by --config is read, with a missing file
 * tolerated, merged with the environment and decoded; the options are then applied on top and the
 * action's validator runs. The parsed option set lives in a function-local static, so
 * isFlagProvided can later ask which options were given; it returns false until NewConfig has
 * parsed them.
 */
#include "config.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "action_registry.h"
#include "config_decode.h"
#include "config_file.h"
#include "flags.h"
#include "logger.h"

namespace {

// The process-wide option set, defined by NewConfig.
std::unique_ptr<FlagSet>& CommandLine() {
  static std::unique_ptr<FlagSet> flags;
  return flags;
}

std::string JoinedActions() {
  std::string joined;
  for (const auto& name : GetValidActions()) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

// Lexical clean-up of a slash-separated path: one slash between parts, no
// "." parts, ".." removing the part before it, no trailing slash.
std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    // With no slash left, the rest is the last part and is consumed whole.
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." after another ".." can occur only in unrooted paths, where both are kept, as in
      // "../../a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }  // ".." above the root stays at the root
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

// Options override the file and the environment: text options only when not
// empty (they never clear a setting), boolean options whenever given.
void ApplyOptions(const FlagSet& flags, Config& config) {
  auto text = [&](const char* name, std::string& field) {
    // An empty value stands for an option that was absent or given as empty; either way it leaves
    // the file's value in place.
    if (const std::string& value = flags.GetString(name); !value.empty()) field = value;
  };
  auto flag = [&](const char* name, bool& field) {
    // IsSet lets an explicit --verbose=false override a true from the file or the environment.
    if (flags.IsSet(name)) field = flags.GetBool(name);
  };
  text("server", config.Connection.ServerIdentifier);
  text("user", config.Account.Username);
  text("wgfilename", config.WireGuardConfig.Filename);
  flag("ignoredns", config.WireGuardConfig.IgnoreDNS);
  text("postup", config.WireGuardConfig.PostUp);
  text("postdown", config.WireGuardConfig.PostDown);
  flag("wg-quick", config.WireGuardConfig.WgQuick);
  flag("verbose", config.Verbose);
}

}  // namespace

Result<Config> NewConfig(int argc, char** argv) {
  if (argc < 2) return Fail("missing subcommand: must be one of: " + JoinedActions());
  std::string word = argv[1];
  const Action* action = GetAction(word);
  if (action == nullptr) {
    return Fail("invalid subcommand '" + word + "': must be one of: " + JoinedActions());
  }

  // Replaced on each call, so isFlagProvided always reflects the most recent parse.
  CommandLine() = std::make_unique<FlagSet>(argv[0]);
  FlagSet& flags = *CommandLine();
  flags.String("config", getDefaultConfigPath(),
               "Path to the YAML configuration file (default: "
               "$XDG_CONFIG_HOME/quorvix/config.yaml or $HOME/.config/quorvix/config.yaml)");
  flags.String("server", "", "The server to connect to (e.g., 'us4' or 'New York')");
  flags.String("user", "", "Your Quorvix username (overrides config file)");
  flags.String("wgfilename", "", "The full path to the wireguard config file to be read/written");
  flags.Bool("ignoredns", false, "Do not include DNS servers in the WireGuard config");
  flags.String("postup", "", "PostUp command for WireGuard config");
  flags.String("postdown", "", "PostDown command for WireGuard config");
  flags.Bool("wg-quick", false, "Use wg-quick to manage the connection state");
  flags.Bool("verbose", false, "Enable verbose output for status command");
  // Only the words after the subcommand are parsed as options.
  flags.Parse(std::vector<std::string>(argv + 2, argv + argc));

  const std::string& path = flags.GetString("config");
  YamlValue file;
  // Starts as an empty map, so a missing file decodes as if it had no keys.
  file.kind = YamlValue::Kind::kMap;
  bool fileMissing = false;
  if (auto read = ReadConfigFile(path)) {
    file = std::move(*read);
  } else if (read.error().missing) {
    fileMissing = true;  // not an error: the run goes on with no file keys
  } else {
    return Fail(ErrorValue::Wrap("error loading config file " + path, read.error().error));
  }

  // Precedence runs from the file, to the environment overlay, to the command-line options applied
  // just after.
  Result<Config> decoded = DecodeConfig(MergeSettings(file, OverlayEnvironment()));
  if (!decoded) return Fail(ErrorValue::Wrap("could not unmarshal config", decoded.error()));
  Config config = std::move(*decoded);
  ApplyOptions(flags, config);
  config.Action = word;

  if (action->Validator) {
    if (Status ok = action->Validator(config); !ok) {
      // The hint is printed only when the default path was used and not found; an explicit
      // --config that is missing gets no hint.
      if (fileMissing && !isFlagProvided("config")) {
        Print("Configuration file not found. Default path: " + path + "\n");
      }
      return std::unexpected(ok.error());
    }
  }
  return config;
}

// A set, non-empty XDG_CONFIG_HOME wins, then HOME, then the system path. CleanPath turns "/cfg/"
// + "/quorvix/config.yaml" into "/cfg/quorvix/config.yaml".
std::string getDefaultConfigPath() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return CleanPath(std::string(xdg) + "/quorvix/config.yaml");
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return CleanPath(std::string(home) + "/.config/quorvix/config.yaml");
  }
  return "/etc/quorvix/config.yaml";
}

bool isFlagProvided(std::string_view name) {
  return CommandLine() != nullptr && CommandLine()->IsSet(name);
}
