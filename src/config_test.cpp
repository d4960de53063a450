/*
 * Tests for configuration loading: where the default file path comes from, how command-line
 * options, QUORVIX_ environment variables and the config file rank against each other, and which
 * error texts failures return. Each test builds a CleanEnvironment first, so the caller's HOME,
 * XDG_CONFIG_HOME and QUORVIX_ variables cannot leak into the results. Load hands NewConfig an
 * argv shaped like a real one, and config files are written under a TempDir whose path becomes
 * HOME.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config_line.h"
#include "files.h"

extern char** environ;

namespace {

// Gives a test a clean environment (no HOME, XDG_CONFIG_HOME or QUORVIX_
// variables) and restores the old one afterwards.
class CleanEnvironment {
 public:
  // Every entry is copied first and then unset from the copy, because unsetenv rewrites the array
  // environ points at, and walking it while removing would skip entries.
  CleanEnvironment() {
    for (char** e = environ; *e != nullptr; ++e) saved_.emplace_back(*e);
    for (const std::string& entry : saved_) {
      std::string name = entry.substr(0, entry.find('='));
      if (name == "HOME" || name == "XDG_CONFIG_HOME" || name.starts_with("QUORVIX_")) {
        unsetenv(name.c_str());
      }
    }
  }
  // Clearing everything before restoring also drops variables a test added, such as the QUORVIX_
  // ones. Each saved entry is split at its first '=', so a value that itself contains '=' comes
  // back whole.
  ~CleanEnvironment() {
    clearenv();
    for (const std::string& entry : saved_) {
      size_t eq = entry.find('=');
      setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }

 private:
  std::vector<std::string> saved_;
};

// A null value unsets the variable, which lets the path cases tell an unset variable from one set
// to the empty string.
void SetEnv(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

// Prepends a program name as argv[0]. The char pointers point into the buffers of args, so args
// must outlive the call, and the trailing nullptr is not counted in argc.
Result<Config> Load(std::vector<std::string> args) {
  args.insert(args.begin(), "quorvix-wg");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return NewConfig(static_cast<int>(args.size()), argv.data());
}

TEST(Config, DefaultPathIsCleanedLexically) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* path;
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg/quorvix/config.yaml"},
      {"/a/../b", "/home/u", "/b/quorvix/config.yaml"},
      {"/x//y/./", nullptr, "/x/y/quorvix/config.yaml"},
      {"/..", nullptr, "/quorvix/config.yaml"},
      {"rel/../../up", nullptr, "../up/quorvix/config.yaml"},
      {"./rel", nullptr, "rel/quorvix/config.yaml"},
      {"", "/tmp/x/", "/tmp/x/.config/quorvix/config.yaml"},
      {nullptr, "/tmp/x/", "/tmp/x/.config/quorvix/config.yaml"},
      {nullptr, "/", "/.config/quorvix/config.yaml"},
      {nullptr, "//h/../../u/", "/u/.config/quorvix/config.yaml"},
      {nullptr, "", "/etc/quorvix/config.yaml"},
      {nullptr, nullptr, "/etc/quorvix/config.yaml"},
  };
  CleanEnvironment env;
  // Each case sets or unsets both variables, so nothing carries over between cases. rel/../../up
  // cleans to ../up because a leading .. in a relative path is kept, while //h/../../u/ becomes /u
  // because .. at the root stays there. An empty XDG_CONFIG_HOME falls back to HOME.
  for (const auto& c : cases) {
    SetEnv("XDG_CONFIG_HOME", c.xdg);
    SetEnv("HOME", c.home);
    EXPECT_EQ(getDefaultConfigPath(), c.path) << "XDG_CONFIG_HOME=" << (c.xdg ? c.xdg : "(unset)")
                                              << " HOME=" << (c.home ? c.home : "(unset)");
  }
}

TEST(Config, OptionsOverrideFileAndEnvironment) {
  CleanEnvironment env;
  TempDir dir;
  SetEnv("HOME", dir.Path().c_str());
  WriteFile(dir / ".config/quorvix/config.yaml",
            "connection: {server: 010}\n"
            "account: {username: fileuser, password: 0x10}\n"
            "wireguard-config:\n"
            "  filename: /file.conf\n"
            "  ignoredns: true\n"
            "  postup: fileup\n"
            "  postdown: filedown\n"
            "  wg-quick: true\n"
            "action: status\n"
            "verbose: true\n");

  // The server and the password are numbers, read before they become text;
  // the action is the command line's word, never the file's.
  Result<Config> c = Load({"connect"});
  ASSERT_TRUE(c.has_value()) << c.error().Error();
  // 010 is read as octal and 0x10 as hexadecimal, giving server=8 and pass=16.
  EXPECT_EQ(ConfigLine(*c),
            "server=8 user=fileuser pass=16 file=/file.conf dns=1 up=fileup down=filedown "
            "quick=1 action=connect verbose=1");
  // No -config option was given, so the file came from the default path under HOME.
  EXPECT_FALSE(isFlagProvided("config"));

  SetEnv("QUORVIX_CONNECTION.SERVER", "envserver");
  SetEnv("QUORVIX_ACCOUNT.USERNAME", "envuser");
  SetEnv("QUORVIX_WIREGUARD-CONFIG.POSTUP", "envup");
  // Booleans accept the spellings false, 0 and F; -user takes its value from the next argument,
  // and one or two dashes both work.
  c = Load({"connect", "-server=", "-user", "optuser", "--postup=", "-postdown=optdown",
            "-wgfilename", "/opt.conf", "-ignoredns=false", "-wg-quick=0", "-verbose=F"});
  ASSERT_TRUE(c.has_value()) << c.error().Error();
  // An empty text option clears nothing: the server and the PostUp command
  // stay the environment's.
  EXPECT_EQ(ConfigLine(*c),
            "server=envserver user=optuser pass=16 file=/opt.conf dns=0 up=envup down=optdown "
            "quick=0 action=connect verbose=0");
  // An option counts as provided even when its empty value changed nothing.
  EXPECT_TRUE(isFlagProvided("server"));
  EXPECT_TRUE(isFlagProvided("verbose"));
  EXPECT_FALSE(isFlagProvided("config"));

  // Parsing stops at the first non-option; the rest of the line is ignored.
  c = Load({"connect", "New", "York", "-server=x", "-verbose=false"});
  ASSERT_TRUE(c.has_value()) << c.error().Error();
  EXPECT_EQ(c->Connection.ServerIdentifier, "envserver");
  EXPECT_TRUE(c->Verbose);
  // Options after the first non-option are not recorded either, and the -server given to the
  // previous Load does not carry over.
  EXPECT_FALSE(isFlagProvided("server"));
  // A separate argument keeps its space, so a multi-word server name is passed as one argument
  // after -server.
  c = Load({"connect", "-server", "New York"});
  ASSERT_TRUE(c.has_value()) << c.error().Error();
  EXPECT_EQ(c->Connection.ServerIdentifier, "New York");
}

TEST(Config, FailuresAreReturnedWithTheirTexts) {
  CleanEnvironment env;
  TempDir dir;
  SetEnv("HOME", dir.Path().c_str());
  WriteFile(dir / "bad.yaml", "verbose: yes\naccount: [a]\n");
  WriteFile(dir / "dup.yaml", "a:\n  b: 1\n  b: 2\n");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"help", "-config=" + dir / "bad.yaml"},
       "could not unmarshal config: decoding failed due to the following error(s):\n\n"
       "'account' expected a map or struct, got \"list\"\n"
       "'verbose' cannot parse value as 'bool': \"yes\" is not one of 1, t, T, TRUE, true, "
       "True, 0, f, F, FALSE, false, False"},
      {{"help", "-config", dir / "dup.yaml"},
       "error loading config file " + dir / "dup.yaml" +
           ": While parsing config: yaml: line 3, column 3: mapping key \"b\" already defined at "
           "line 2"},
      {{"help", "-config="},
       "error loading config file : Config File \"config\" Not Found in \"[]\""},
      {{"list", "-config", dir / "missing.yaml"},
       "username and password must be provided via config file or environment variables for "
       "'list' action"},
      {{"disconnect"}, "wireguard config filename must be provided for 'disconnect' action"},
  };
  // bad.yaml shows that all decoding errors come back together in one message, and an empty
  // -config= names no file at all. A -config file that does not exist is not a loading error here,
  // so the list case fails on the missing credentials instead.
  for (const auto& c : cases) {
    Result<Config> r = Load(c.args);
    ASSERT_FALSE(r.has_value()) << testing::PrintToString(c.args);
    EXPECT_EQ(r.error().Error(), c.error);
  }
  // The cause of a loading failure stays reachable.
  Result<Config> r = Load({"help", "-config", dir.Path()});
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().Unwrap(), nullptr);
  EXPECT_EQ(r.error().Unwrap()->Error(), "read " + dir.Path() + ": is a directory");
}

}  // namespace
