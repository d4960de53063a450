/*
 * Table tests of TryParse on a fixed set of two text options and one boolean, with a fresh set for
 * every case so no value carries over. They check the values, the set marker, the outcome and the
 * exact error text, and the usage listing's order and quoting.
 */
#include "flags.h"

#include <gtest/gtest.h>

namespace {

// Returned by value, so each case starts from the defaults.
FlagSet MakeSet() {
  FlagSet flags("prog");
  flags.String("server", "", "server usage");
  flags.String("config", "/d", "config usage");
  flags.Bool("verbose", false, "verbose usage");
  return flags;
}

TEST(Flags, ParsesFormsAndStopsWhereOptionsEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string server;
    bool verbose;
    bool serverSet;
  } cases[] = {
      {{}, "", false, false},
      {{"-server=us4"}, "us4", false, true},
      {{"--server=us4"}, "us4", false, true},
      {{"-server", "New York"}, "New York", false, true},
      {{"--server", "-verbose"}, "-verbose", false, true},  // the next argument, whatever it is
      {{"-server=a=b"}, "a=b", false, true},
      {{"-server="}, "", false, true},
      {{"-server=a", "-server=b"}, "b", false, true},  // last one wins
      {{"-verbose"}, "", true, false},
      {{"-verbose=false"}, "", false, false},
      {{"-verbose=T", "-verbose=0"}, "", false, false},
      {{"--verbose=True"}, "", true, false},
      {{"-verbose", "false"}, "", true, false},  // a boolean never takes the next argument
      {{"New", "-server=x"}, "", false, false},
      {{"-", "-server=x"}, "", false, false},
      {{"--", "-server=x"}, "", false, false},
      {{"-server=a", "--", "-verbose"}, "a", false, true},
      {{"", "-verbose"}, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagSet flags = MakeSet();
    FlagSet::ParseResult r = flags.TryParse(c.args);
    // Stopping at a non-option, a lone "-", an empty argument or "--" is not an error; later
    // arguments are just not read.
    EXPECT_EQ(r.outcome, FlagSet::Outcome::kParsed) << r.error;
    EXPECT_EQ(flags.GetString("server"), c.server);
    EXPECT_EQ(flags.GetBool("verbose"), c.verbose);
    EXPECT_EQ(flags.IsSet("server"), c.serverSet);
    // No case touches config, so it keeps its default throughout.
    EXPECT_EQ(flags.GetString("config"), "/d");
  }
}

TEST(Flags, IsSetCountsAnyFormAndValue) {
  FlagSet flags = MakeSet();
  // Setting config to its own default still counts as set, and a boolean counts even when set to
  // false.
  ASSERT_EQ(flags.TryParse({"-verbose=false", "-config=/d"}).outcome, FlagSet::Outcome::kParsed);
  EXPECT_TRUE(flags.IsSet("verbose"));
  EXPECT_TRUE(flags.IsSet("config"));  // even with the default's value
  EXPECT_FALSE(flags.IsSet("server"));
  EXPECT_FALSE(flags.IsSet("nonexistent"));
}

// Order decides between help and error: in "-server=a -h -x" help comes first and -x is never
// seen, while in "-x -h" the undefined -x fails first.
TEST(Flags, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string error;
  } cases[] = {
      {{"---x"}, FlagSet::Outcome::kError, "bad flag syntax: ---x"},
      {{"-=x"}, FlagSet::Outcome::kError, "bad flag syntax: -=x"},
      {{"--=x"}, FlagSet::Outcome::kError, "bad flag syntax: --=x"},
      {{"-x"}, FlagSet::Outcome::kError, "flag provided but not defined: -x"},
      {{"--nope=1"}, FlagSet::Outcome::kError, "flag provided but not defined: -nope"},
      {{"-Server=x"}, FlagSet::Outcome::kError, "flag provided but not defined: -Server"},
      {{"-verbose=yes"},
       FlagSet::Outcome::kError,
       "invalid boolean value \"yes\" for -verbose: parse error"},
      {{"-verbose="},
       FlagSet::Outcome::kError,
       "invalid boolean value \"\" for -verbose: parse error"},
      {{"-verbose=a\"b\n"},
       FlagSet::Outcome::kError,
       "invalid boolean value \"a\\\"b\\n\" for -verbose: parse error"},
      {{"-server"}, FlagSet::Outcome::kError, "flag needs an argument: -server"},
      {{"-server=a", "--config"}, FlagSet::Outcome::kError, "flag needs an argument: -config"},
      {{"-h"}, FlagSet::Outcome::kHelp, ""},
      {{"--help"}, FlagSet::Outcome::kHelp, ""},
      {{"-help=no"}, FlagSet::Outcome::kHelp, ""},
      {{"-server=a", "-h", "-x"}, FlagSet::Outcome::kHelp, ""},
      {{"-x", "-h"}, FlagSet::Outcome::kError, "flag provided but not defined: -x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    FlagSet flags = MakeSet();
    FlagSet::ParseResult r = flags.TryParse(c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    // A help outcome carries an empty message.
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(Flags, UsageListsOptionsByNameWithQuotedTextDefaults) {
  // The program name is shown exactly as given, path included.
  FlagSet flags("/bin/prog");
  flags.String("zeta", "", "last");
  flags.Bool("alpha", false, "first");
  // A default holding a quote, a backslash, a tab and a control byte; the expected listing shows
  // each escaped by Quote.
  flags.String("mid", "a \"q\"\\\t\x01", "middle");
  // A boolean default of true still does not appear in the listing.
  flags.Bool("on", true, "bool default not shown");
  EXPECT_EQ(flags.Usage(),
            "Usage of /bin/prog:\n"
            "  -alpha\n    \tfirst\n"
            "  -mid string\n    \tmiddle (default \"a \\\"q\\\"\\\\\\t\\x01\")\n"
            "  -on\n    \tbool default not shown\n"
            "  -zeta string\n    \tlast\n");
}

}  // namespace
