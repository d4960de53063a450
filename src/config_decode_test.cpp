/*
 * Tests the path from YAML text through ParseConfigYaml, MergeSettings and DecodeConfig to a
 * Config, and FormatFloat on its own. Load chains the three steps and turns any failure into its
 * error text, so every case compares one string: the ConfigLine of the Config, or the error. The
 * overlay cases pass the environment as a map rather than reading the process's variables. The
 * float tests check the plain, exponent-free layout on fixed numbers, then check its digits and
 * exponent against std::to_chars' shortest scientific form for random bit patterns, every power of
 * two and the subnormal end.
 */
#include "config_decode.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "config_line.h"

namespace {

// The Config from a file's text and overlay variables as one line (see
// ConfigLine), or the conversion error.
std::string Load(std::string_view yaml, const Environment& env = {}) {
  // A file error is prefixed with "parse error: ", which tells it apart from a decoding error in
  // the expected strings.
  Result<YamlValue> file = ParseConfigYaml(yaml);
  if (!file) return "parse error: " + file.error().Error();
  // The overlay is applied before decoding, so a variable only replaces a key the file itself
  // names.
  Result<Config> c = DecodeConfig(MergeSettings(*file, env));
  if (!c) return c.error().Error();
  return ConfigLine(*c);
}

// The line of a Config where no field was set: every text field empty and every boolean 0, in
// ConfigLine's field order.
const std::string kEmpty = "server= user= pass= file= dns=0 up= down= quick=0 action= verbose=0";

TEST(ConfigDecode, FileKeysFillTheFields) {
  EXPECT_EQ(Load(""), kEmpty);
  // The unknown key and its list are neither stored in a field nor reported. An empty quoted
  // postdown sets an empty string, and the plain 1 for wg-quick is an int, which a boolean field
  // reads as true.
  EXPECT_EQ(Load("connection: {server: New York}\n"
                 "account: {username: me@example.com, password: '010'}\n"
                 "wireguard-config:\n"
                 "  filename: /etc/wireguard/wg0.conf\n"
                 "  ignoredns: true\n"
                 "  postup: ip route add %s/32 via 192.168.0.1\n"
                 "  postdown: \"\"\n"
                 "  wg-quick: 1\n"
                 "action: connect\n"
                 "verbose: t\n"
                 "unknown: {deep: [1]}\n"),
            "server=New York user=me@example.com pass=010 file=/etc/wireguard/wg0.conf dns=1 "
            "up=ip route add %s/32 via 192.168.0.1 down= quick=1 action=connect verbose=1");
  // The layout of the example in the long help: the WireGuard settings
  // under "connection" belong to no field.
  EXPECT_EQ(
      Load("connection:\n  server: x\n  wireguard-config:\n  filename: /f\n  wg-quick: true\n"),
      "server=x user= pass= file= dns=0 up= down= quick=0 action= verbose=0");
}

TEST(ConfigDecode, ScalarsConvertToTextAndBooleans) {
  // Each value goes once into a text field and once into a boolean field. Plain "010" has a
  // leading 0, so ParseInteger reads it as octal and the text field gets "8". Quoted '010' stays
  // text, and "010" is no boolean word. Plain "yes" is text, not a boolean.
  struct Case {
    const char* value;  // as written in the file
    const char* text;   // what a text field receives
    const char* flag;   // what a boolean field receives, or the error reason
  } cases[] = {
      {"010", "8", "1"},
      {"'010'", "010", "parse error"},
      {"0", "0", "0"},
      {"-0x10", "-16", "1"},
      {"18446744073709551615", "18446744073709551615", "1"},
      {"1.5", "1.5", "1"},
      {"1e3", "1000", "1"},
      {"1e21", "1000000000000000000000", "1"},
      {"0.1", "0.1", "1"},
      {"1e-7", "0.0000001", "1"},
      {"-0.0", "-0", "0"},
      {"0.0", "0", "0"},
      {".inf", "+Inf", "1"},
      {"-.inf", "-Inf", "1"},
      {".nan", "NaN", "1"},
      {"true", "1", "1"},
      {"False", "0", "0"},
      {"'true'", "true", "1"},
      {"'T'", "T", "1"},
      {"'F'", "F", "0"},
      {"''", "", "0"},
      {"yes", "yes", "parse error"},
      {"' true'", " true", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // connection.server is the first field, so only the start of the line is compared.
    std::string text = Load(std::string("connection: {server: ") + c.value + "}\n");
    EXPECT_TRUE(text.starts_with("server=" + std::string(c.text) + " user=")) << text;
    std::string flag = Load(std::string("verbose: ") + c.value + "\n");
    // The reason quotes the value, so only the fixed start of the error is checked.
    if (std::string_view(c.flag) == "parse error") {
      EXPECT_TRUE(
          flag.starts_with("decoding failed due to the following error(s):\n\n"
                           "'verbose' cannot parse value as 'bool': "))
          << flag;
    } else {
      // verbose is the last field of the line.
      EXPECT_TRUE(flag.ends_with(std::string("verbose=") + c.flag)) << flag;
    }
  }
}

TEST(ConfigDecode, EveryFailingKeyIsReportedInFieldOrder) {
  // The lines follow DecodeConfig's field order, not the file's order. "account: text" yields one
  // group error and nothing for username or password, as Group returns nullptr and Text skips a
  // missing group. The valid filename adds no line.
  EXPECT_EQ(Load("verbose: [1]\n"
                 "wireguard-config:\n"
                 "  wg-quick: {a: 1}\n"
                 "  postup: []\n"
                 "  ignoredns: yes\n"
                 "  filename: /ok\n"
                 "account: text\n"
                 "connection: {server: {x: 1}}\n"
                 "action: [connect]\n"),
            "decoding failed due to the following error(s):\n\n"
            "'connection.server' expected type 'string', got unconvertible type 'map'\n"
            "'account' expected a map or struct, got \"string\"\n"
            "'wireguard-config.ignoredns' cannot parse value as 'bool': \"yes\" is not one of 1, "
            "t, T, TRUE, true, True, 0, f, F, FALSE, false, False\n"
            "'wireguard-config.postup' expected type 'string', got unconvertible type 'list'\n"
            "'wireguard-config.wg-quick' expected type 'bool', got unconvertible type 'map'\n"
            "'action' expected type 'string', got unconvertible type 'list'\n"
            "'verbose' expected type 'bool', got unconvertible type 'list'");
  // A group of the wrong kind reports its own key with the kind's name, here int and list.
  EXPECT_EQ(Load("connection: 5\nwireguard-config: [a]\n"),
            "decoding failed due to the following error(s):\n\n"
            "'connection' expected a map or struct, got \"int\"\n"
            "'wireguard-config' expected a map or struct, got \"list\"");
  // An empty mapping names no key, so it is no error.
  EXPECT_EQ(Load("connection: {}\naccount: {username: {}}\n"), kEmpty);
}

TEST(ConfigDecode, OverlayOnlyReplacesKeysTheFileNames) {
  // With no account keys in the file, these two variables have nothing to replace, as the first
  // case shows.
  const Environment creds = {{"QUORVIX_ACCOUNT.USERNAME", "envuser"},
                             {"QUORVIX_ACCOUNT.PASSWORD", "envpass"}};
  struct Case {
    const char* name;
    const char* yaml;
    Environment env;
    std::string want;
  } cases[] = {
      {"no file keys, no effect", "", creds, kEmpty},
      {"empty values are keys", "account:\n  username:\n  password:\n", creds,
       "server= user=envuser pass=envpass file= dns=0 up= down= quick=0 action= verbose=0"},
      {"variable beats the file", "account: {username: fileuser}\n", creds,
       "server= user=envuser pass= file= dns=0 up= down= quick=0 action= verbose=0"},
      {"empty variable does not count",
       "account: {username: fileuser}\n",
       {{"QUORVIX_ACCOUNT.USERNAME", ""}},
       "server= user=fileuser pass= file= dns=0 up= down= quick=0 action= verbose=0"},
      {"group variable hides the key",
       "account: {username: fileuser}\n",
       {{"QUORVIX_ACCOUNT", "x"}},
       kEmpty},
      {"own variable beats the group variable",
       "account: {username: fileuser, password: p}\n",
       {{"QUORVIX_ACCOUNT", "x"}, {"QUORVIX_ACCOUNT.USERNAME", "envuser"}},
       "server= user=envuser pass= file= dns=0 up= down= quick=0 action= verbose=0"},
      {"names without the path are not read",
       "account: {username: u, password: p}\n",
       {{"QUORVIX_USERNAME", "x"}, {"QUORVIX_PASSWORD", "y"}, {"quorvix_account.username", "z"}},
       "server= user=u pass=p file= dns=0 up= down= quick=0 action= verbose=0"},
      {"hyphens are kept, booleans parsed",
       "wireguard-config: {wg-quick: false, ignoredns: ~}\n",
       {{"QUORVIX_WIREGUARD-CONFIG.WG-QUICK", "true"}, {"QUORVIX_WIREGUARD-CONFIG.IGNOREDNS", "1"}},
       "server= user= pass= file= dns=1 up= down= quick=1 action= verbose=0"},
      {"top-level keys",
       "verbose: false\naction: x\n",
       {{"QUORVIX_VERBOSE", "T"}, {"QUORVIX_ACTION", "y"}},
       "server= user= pass= file= dns=0 up= down= quick=0 action=y verbose=1"},
      {"a variable for a group replaces it with text",
       "connection: xyz\n",
       {{"QUORVIX_CONNECTION", "abc"}},
       "decoding failed due to the following error(s):\n\n"
       "'connection' expected a map or struct, got \"string\""},
      {"keys in any case, variables upper case",
       "Account:\n  UserName: u\n",
       {{"QUORVIX_ACCOUNT.USERNAME", "envuser"}},
       "server= user=envuser pass= file= dns=0 up= down= quick=0 action= verbose=0"},
  };
  // Each case's name is printed when its line differs.
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.yaml, c.env), c.want) << c.name;
  }
  // The variable's text becomes a string value and goes through the boolean word parse, so "maybe"
  // fails where the file's "x" would also have failed.
  EXPECT_EQ(Load("verbose: x\n", {{"QUORVIX_VERBOSE", "maybe"}}),
            "decoding failed due to the following error(s):\n\n'verbose' cannot parse value as "
            "'bool': \"maybe\" is not one of 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, "
            "False");
}

// A dotted key wins over the nested form whichever comes first in the file, because AddKeys merges
// entries with fewer dots first. The final case drops the null dotted key, leaving "connection" as
// the text leaf, which is then a group error.
TEST(ConfigDecode, DottedKeysNameTheNestedPath) {
  struct Case {
    const char* yaml;
    Environment env;
    std::string want;
  } cases[] = {
      {"account.username: u\n",
       {},
       "server= user=u pass= file= dns=0 up= down= quick=0 action= verbose=0"},
      {"account.username: dotted\naccount: {username: nested}\n",
       {},
       "server= user=dotted pass= file= dns=0 up= down= quick=0 action= verbose=0"},
      {"account: {username: nested}\naccount.username: dotted\n",
       {},
       "server= user=dotted pass= file= dns=0 up= down= quick=0 action= verbose=0"},
      // A null never hides a value given the other way.
      {"account.username: ~\naccount: {username: nested}\n",
       {},
       "server= user=nested pass= file= dns=0 up= down= quick=0 action= verbose=0"},
      {"account.username: ~\n",
       {{"QUORVIX_ACCOUNT.USERNAME", "e"}},
       "server= user=e pass= file= dns=0 up= down= quick=0 action= verbose=0"},
      {"account.username: u\n", {{"QUORVIX_ACCOUNT", "x"}}, kEmpty},
      {"wireguard-config.wg-quick: true\nwireguard-config: {filename: /f}\n",
       {},
       "server= user= pass= file=/f dns=0 up= down= quick=1 action= verbose=0"},
      // A path that is both a key and a group: the group's keys win.
      {"connection: text\nconnection.server: s\n",
       {},
       "server=s user= pass= file= dns=0 up= down= quick=0 action= verbose=0"},
      {"connection: text\nconnection.server: ~\n",
       {},
       "decoding failed due to the following error(s):\n\n"
       "'connection' expected a map or struct, got \"string\""},
  };
  // The YAML text labels a failing case.
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.yaml, c.env), c.want) << c.yaml;
  }
}

TEST(ConfigDecode, FloatsAreShortestAndNeverInExponentForm) {
  struct Case {
    double number;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},
      {1e3, "1000"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.5e-5, "-0.000025"},
      {123456789.125, "123456789.125"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.number), c.text);
  // ShortestDigits gives "1" with exponent 300, so the point falls 301 places in: "1" followed by
  // 300 zeros.
  EXPECT_EQ(FormatFloat(1e300), "1" + std::string(300, '0'));
  // The digits are "5" with exponent -324, so the point value is -323: "0.", then 323 zeros, then
  // "5".
  EXPECT_EQ(FormatFloat(5e-324), "0." + std::string(323, '0') + "5");
  std::string max = FormatFloat(std::numeric_limits<double>::max());
  // The 17 shortest digits have exponent 308, so the point value is 309, and 292 zeros pad the
  // text to 309 characters.
  EXPECT_EQ(max.size(), 309u);
  // Even at this length the plain text reads back as exactly the largest double.
  EXPECT_EQ(std::strtod(max.c_str(), nullptr), std::numeric_limits<double>::max());
}

// The digits are the shortest that read back, as the C++ library's own
// shortest formatting finds them: for random bit patterns, for every power
// of two (where the rounding interval is lopsided) and at the subnormal end.
TEST(ConfigDecode, FloatsMatchTheShortestRoundTrip) {
  // to_chars in scientific form with no precision gives the shortest digits that round-trip. The
  // point and sign are dropped, and stoi turns an exponent such as "+03" into "3".
  auto reference = [](double number) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(end - buf));
    std::string digits;
    for (char c : sci.substr(0, sci.find('e'))) {
      if (c != '.' && c != '-') digits += c;
    }
    return digits + "e" + std::to_string(std::stoi(std::string(sci.substr(sci.find('e') + 1))));
  };
  // FormatFloat's digits and exponent, recovered from its plain form.
  auto ours = [](double number) {
    // Example: "-0.000025" loses its sign. Its point is at 1 and the first nonzero digit at 5, so
    // the exponent is 1-1-5 = -5, giving "25e-5", as the reference gives for 2.5e-05.
    std::string text = FormatFloat(number);
    if (text.starts_with('-')) text.erase(0, 1);
    const size_t point = text.find('.');
    std::string digits = text;
    if (point != std::string::npos) digits.erase(point, 1);
    const size_t first = digits.find_first_not_of('0');
    long exponent = static_cast<long>(point == std::string::npos ? text.size() : point) - 1 -
                    static_cast<long>(first);
    digits = digits.substr(first);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits + "e" + std::to_string(exponent);
  };
  std::vector<double> numbers;
  // A fixed seed tests the same numbers on every run.
  std::mt19937_64 rng(17);
  while (numbers.size() < 20000) {
    const uint64_t bits = rng();
    double number;
    std::memcpy(&number, &bits, sizeof number);
    // NaN, the infinities and the zeros are left out, as FormatFloat writes them without going
    // through the digit search.
    if (std::isfinite(number) && number != 0) numbers.push_back(number);
  }
  // Every power of two from the smallest subnormal 2^-1074 up to 2^1023.
  for (int e = -1074; e <= 1023; ++e) numbers.push_back(std::ldexp(1.0, e));
  // A few fixed values at the subnormal end and elsewhere, added to the random and power-of-two
  // ones.
  for (double d : {5e-324, 1e-323, 2.2250738585072014e-308, 2.2250738585072009e-308,
                   9007199254740993.0, 0.3, 2.0 / 3, 1e23, 8.41e21, 5e-310}) {
    numbers.push_back(d);
  }
  for (double number : numbers) {
    // ASSERT stops at the first mismatch among the roughly 22,000 numbers, and the plain text is
    // shown with it.
    ASSERT_EQ(ours(number), reference(number)) << FormatFloat(number);
  }
}

}  // namespace
