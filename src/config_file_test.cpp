#include "config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "files.h"

namespace {

using Kind = YamlValue::Kind;
using namespace std::string_literals;

// A compact view of a value for comparisons: "int:8", "string:010",
// "map{a=int:1,b=list}".
std::string Show(const YamlValue& v) {
  switch (v.kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return v.boolean ? "bool:true" : "bool:false";
    case Kind::kInt:
      return "int:" + v.text;
    case Kind::kFloat: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "float:%.17g", v.number);
      return buf;
    }
    case Kind::kString:
      return "string:" + v.text;
    case Kind::kList:
      return "list";
    case Kind::kMap: {
      std::string out = "map{";
      for (size_t i = 0; i < v.map.size(); ++i) {
        if (i > 0) out += ",";
        out += v.map[i].first + "=" + Show(v.map[i].second);
      }
      return out + "}";
    }
  }
  return "?";
}

std::string Parsed(std::string_view yaml) {
  Result<YamlValue> r = ParseConfigYaml(yaml);
  return r ? Show(*r) : "error:" + r.error().Error();
}

TEST(ConfigFile, PlainScalarsAreTypedByTheCoreSchema) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"", "null"},
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"nULL", "string:nULL"},
      {"true", "bool:true"},
      {"True", "bool:true"},
      {"TRUE", "bool:true"},
      {"false", "bool:false"},
      {"False", "bool:false"},
      {"FALSE", "bool:false"},
      {"tRUE", "string:tRUE"},
      {"yes", "string:yes"},
      {"no", "string:no"},
      {"on", "string:on"},
      {"off", "string:off"},
      {"y", "string:y"},
      {"0", "int:0"},
      {"-0", "int:0"},
      {"42", "int:42"},
      {"+42", "int:42"},
      {"-42", "int:-42"},
      {"010", "int:8"},
      {"-010", "int:-8"},
      {"0o17", "int:15"},
      {"0x1F", "int:31"},
      {"0xff", "int:255"},
      {"-0x10", "int:-16"},
      {"0b101", "int:5"},
      {"1_000", "int:1000"},
      {"0x_1", "string:0x_1"},
      {"_1", "string:_1"},
      {"1_", "string:1_"},
      {"0x", "string:0x"},
      {"0b2", "string:0b2"},
      {"0o8", "string:0o8"},
      {"0X1F", "string:0X1F"},
      {"9223372036854775807", "int:9223372036854775807"},
      {"-9223372036854775808", "int:-9223372036854775808"},
      {"18446744073709551615", "int:18446744073709551615"},
      // Beyond 64 bits a decimal integer is still a number, as a float.
      {"18446744073709551616", "float:1.8446744073709552e+19"},
      {"-9223372036854775809", "float:-9.2233720368547758e+18"},
      {"0xfffffffffffffffff", "string:0xfffffffffffffffff"},
      {"09", "float:9"},  // not octal, but a float
      {"1.5", "float:1.5"},
      {"-1.5", "float:-1.5"},
      {".5", "float:0.5"},
      {"1.", "float:1"},
      {"1e3", "float:1000"},
      {"1E+3", "float:1000"},
      {"2.5e-3", "float:0.0025000000000000001"},
      {"1e400", "string:1e400"},
      {"1e-400", "float:0"},
      {"1_000.5", "string:1_000.5"},
      {"1e", "string:1e"},
      {".", "string:."},
      {"-", "string:-"},
      {"1.2.3", "string:1.2.3"},
      {"0x1p3", "string:0x1p3"},
      {"inf", "string:inf"},
      {"nan", "string:nan"},
      {"Infinity", "string:Infinity"},
      {"us4", "string:us4"},
      {"New York", "string:New York"},
      {"12:30", "string:12:30"},
      {"2001-12-14", "string:2001-12-14"},
      {" 1", "string: 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(ResolvePlainScalar(c.text)), c.shown) << "text: " << c.text;
  }
  for (const char* inf : {".inf", ".Inf", ".INF", "+.inf", "+.INF"}) {
    YamlValue v = ResolvePlainScalar(inf);
    EXPECT_TRUE(v.kind == Kind::kFloat && std::isinf(v.number) && v.number > 0) << inf;
  }
  for (const char* inf : {"-.inf", "-.Inf", "-.INF"}) {
    YamlValue v = ResolvePlainScalar(inf);
    EXPECT_TRUE(v.kind == Kind::kFloat && std::isinf(v.number) && v.number < 0) << inf;
  }
  for (const char* nan : {".nan", ".NaN", ".NAN"}) {
    YamlValue v = ResolvePlainScalar(nan);
    EXPECT_TRUE(v.kind == Kind::kFloat && std::isnan(v.number)) << nan;
  }
  EXPECT_EQ(Show(ResolvePlainScalar(".InF")), "string:.InF");
}

TEST(ConfigFile, DocumentsBecomeTreesWithLowerCaseKeys) {
  struct Case {
    std::string yaml;
    std::string shown;
  } cases[] = {
      {"", "map{}"},
      {"# only a comment\n", "map{}"},
      {"---\n", "map{}"},
      {"~\n", "map{}"},
      {"a: 010\nb: '010'\nc: \"010\"\nd: !!str 010\ne: |\n  010\n",
       "map{a=int:8,b=string:010,c=string:010,d=string:010,e=string:010\n}"},
      {"a:\nb: ~\nc: []\nd: {}\ne: [1, {x: 2}]\n", "map{a=null,b=null,c=list,d=map{},e=list}"},
      {"Account:\n  UserName: x\nWireguard-Config: {IgnoreDNS: yes}\n",
       "map{account=map{username=string:x},wireguard-config=map{ignoredns=string:yes}}"},
      // Keys that differ only in case: the last one in the file counts.
      {"a: 1\nA: 2\nb: 3\n", "map{a=int:2,b=int:3}"},
      {"account.username: x\n", "map{account.username=string:x}"},
      // Only the first document gives values; later ones need only be
      // well-formed, whatever they hold.
      {"a: 1\n---\nb: 2\n", "map{a=int:1}"},
      {"a: 1\n--- [x, y]\n--- text\n", "map{a=int:1}"},
      {"---\n---\na: 1\n", "map{}"},
      {"base: &b {x: 1}\nuse: *b\nname: &n us4\nserver: *n\n",
       "map{base=map{x=int:1},use=map{x=int:1},name=string:us4,server=string:us4}"},
      {"&k key: v\nother: *k\n", "map{key=string:v,other=string:key}"},
      {"~: x\n1: y\n", "map{=string:x,1=string:y}"},
      // Anchors belong to their document; a later one may reuse a name.
      {"a: &x 1\nb: *x\n---\nc: &x [2]\nd: *x\n", "map{a=int:1,b=int:1}"},
      // No setting has a collection as its key: such entries are dropped.
      {"[a]: 1\n? {b: 2}\n: 3\nc: 4\n", "map{c=int:4}"},
      // Ends of file right after a scalar, and quotes spanning lines.
      {"a: 'x'", "map{a=string:x}"},
      {"a: |\n  text", "map{a=string:text\n}"},
      {"a: 'two\n  lines'\nb: \"it''s\"\n", "map{a=string:two lines,b=string:it''s}"},
      // A quoted key of many escaped quotes (its text once leaked).
      {std::string(104, '\'') + ":\n", "map{" + std::string(51, '\'') + "=null}"},
      {"a: 1\n...\n", "map{a=int:1}"},
      // Values that an appended document end would change: a kept final
      // line break, and a file without a final line break.
      {"password: |+\n    hunter2\n", "map{password=string:hunter2\n}"},
      {"password: |+\n    hunter2", "map{password=string:hunter2\n}"},
      {"password: \"\n\n  \"\n", "map{password=string:\n}"},
      // Scalars the parser's own decoding gets wrong.
      {"a: 'x''''y'\nb: \"p\\\\\t\n  q\"\nc: |2\n    \n  d\n",
       "map{a=string:x''y,b=string:p\\ q,c=string:  \nd\n}"},
      // A block scalar's header found past a tag, an anchor and comments.
      {"a: !!str &x |2- # see | or >\n    y\nb: # a note | here\n  >\n  z\n",
       "map{a=string:  y,b=string:z\n}"},
      {"top:\n  k: |1\n    x\n", "map{top=map{k=string: x\n}}"},
      // A blank line holding a tab is a blank line.
      {"a: 1\n\t\nb: 2\n", "map{a=int:1,b=int:2}"},
      // UTF-16 and UTF-32, with or without a byte order mark.
      {std::string("\xff\xfe"
                   "a\0:\0 \0'\0v\0'\0\n\0",
                   16),
       "map{a=string:v}"},
      {std::string("\0a\0:\0 \xd8\x3d\xde\x00", 10), "map{a=string:\xf0\x9f\x98\x80}"},
      {std::string("a\0\0\0:\0\0\0 \0\0\0x\0\0\0", 16), "map{a=string:x}"},
      {std::string("\0\0\xfe\xff\0\0\0a\0\0\0:\0\0\0 \0\0\0x", 20), "map{a=string:x}"},
      {"\xef\xbb\xbf"
       "a: x\n",
       "map{a=string:x}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parsed(c.yaml), c.shown) << "yaml:\n" << c.yaml;
  }
}

TEST(ConfigFile, MalformedDocumentsFailWithTheReadersMessage) {
  struct Case {
    std::string yaml;
    std::string error;  // exact, or empty to accept any "yaml: " message
  } cases[] = {
      {"a: 1\na: 2\n", "error:yaml: line 2, column 1: mapping key \"a\" already defined at line 1"},
      {"x:\n  a: 1\n  b: 2\n  'a': 3\n",
       "error:yaml: line 4, column 4: mapping key \"a\" already defined at line 2"},
      {"l:\n  - {k: 1, k: 2}\n",
       "error:yaml: line 2, column 12: mapping key \"k\" already defined at line 2"},
      {"\"a\\tb\": 1\n\"a\\tb\": 2\n",
       "error:yaml: line 2, column 2: mapping key \"a\\tb\" already defined at line 1"},
      // Keys are the same key when their values are: 10, 0xa and 012 are.
      {"10: a\n0xa: b\n",
       "error:yaml: line 2, column 1: mapping key \"0xa\" already defined at line 1"},
      {"~: a\nnull: b\n",
       "error:yaml: line 2, column 1: mapping key \"\" already defined at line 1"},
      {"a: 1\n---\nb: 1\nb: 2\n",
       "error:yaml: line 4, column 1: mapping key \"b\" already defined at line 3"},
      {"just text\n", "error:yaml: line 1, column 1: the top level is not a mapping"},
      {"- a\n- b\n", "error:yaml: line 1, column 1: the top level is not a mapping"},
      {"a: b: c\n", "error:yaml: line 1, column 5: invalid nested block mapping on the same line"},
      {"a: *missing\n", "error:yaml: line 1, column 5: the referenced anchor is not defined"},
      {"a: &x [1, *x]\n",
       "error:yaml: line 1, column 12: an alias refers to the collection that contains it"},
      {"a: &x 1\n---\nb: *x\n",
       "error:yaml: line 3, column 5: the referenced anchor is not defined"},
      {"a: [1, 2\n", ""},
      {"a: 'unterminated\n",
       "error:yaml: line 1, column 5: single-quoted scalar without closing quote"},
      {"a: \"x\nb: 2", "error:yaml: line 1, column 4: wrongly indented double-quoted scalar"},
      {"a: [\n", "error:yaml: line 2, column 1: flow sequence without a closing bracket"},
      {"a: 'x''\nb: 2\n", "error:yaml: line 1, column 4: wrongly indented single-quoted scalar"},
      {"\ta: 1\n", ""},
      // An error after which the parser, destroyed, would crash.
      {"? a:\t-", "error:yaml: line 1, column 5: cannot use tab for indentation of block entry"},
      {"k:\n? ?:\t::\n", ""},
      // What the first document's end does not settle is still checked.
      {"a: 1\n---\n: : [\n",
       "error:yaml: line 4, column 1: flow sequence without a closing bracket"},
      {"--- key1: value1\n    key2: value2\n", ""},
      // Bytes that are no YAML text: NUL ends nothing silently.
      {"a: 1\nb: x\0y\nc: 2\n"s,
       "error:yaml: line 2, column 5: a character that YAML does not allow (a control character "
       "or a non-character)"},
      {"a: \xff\n", "error:yaml: line 1, column 4: malformed character encoding"},
      {"a: \xed\xa0\x80\n", "error:yaml: line 1, column 4: malformed character encoding"},
      {"a: \x7f\n",
       "error:yaml: line 1, column 4: a character that YAML does not allow (a "
       "control character or a non-character)"},
      {std::string("\xff\xfe"
                   "a\0:\0 \0\x00\xdc",
                   10),
       "error:yaml: line 1, column 4: malformed character encoding"},
      {"\0a\0:\0"s,
       "error:yaml: line 1, column 3: malformed character encoding"},  // UTF-16, cut short
      // Silent misreads of a laxer reader: a comment glued to a quoted
      // value, and a last line without its colon.
      {"password: \"abc\"#def\n", ""},
      {"wireguard-config:\n  filename: /f\n  wg-quick true", ""},
  };
  for (const auto& c : cases) {
    std::string got = Parsed(c.yaml);
    if (!c.error.empty()) {
      EXPECT_EQ(got, c.error) << "yaml:\n" << c.yaml;
    } else {
      EXPECT_TRUE(got.starts_with("error:yaml: ")) << "yaml:\n" << c.yaml << "\ngot: " << got;
    }
  }
}

TEST(ConfigFile, MessagesShowNothingOfAQuotedValue) {
  // The reader names the character after a bad backslash, or the code point
  // of a bad \u escape: in a quoted password, a piece of the secret.
  struct Case {
    const char* yaml;
    const char* error;
  } cases[] = {
      {"account:\n  password: \"s3cr\\qet\"\n",
       "error:yaml: line 2, column 18: invalid escape in double-quoted string"},
      {"account:\n  password: \"s3\\uDBFFcret\"\n",
       "error:yaml: line 2, column 16: double-quoted scalar has invalid UTF8 escape"},
      {"password: \"\\\xc3\xa9\"\n",
       "error:yaml: line 1, column 12: invalid escape in double-quoted string"},
      // A character that YAML reserves may be named: it is no secret.
      {"password: @cret\n", "error:yaml: line 1, column 11: plain scalar cannot start with '@'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.yaml), c.error) << "yaml:\n" << c.yaml;
}

TEST(ConfigFile, HostileDocumentsEndInAnErrorOrATree) {
  // Deep nesting in every form the parser recurses on.
  for (std::string open : {"[", "{a: ", "- ", "a:\n"}) {
    std::string yaml = "k: ";
    for (int i = 0; i < 100000; ++i) yaml += open;
    std::string got = Parsed(yaml);
    EXPECT_TRUE(got.starts_with("error:yaml: ")) << open << ": " << got.substr(0, 200);
  }
  EXPECT_EQ(Parsed("k: " + std::string(100000, '[') + std::string(100000, ']')),
            "error:yaml: line 1, column 259: collections nested deeper than 256 levels");
  std::string indented = "k:\n";
  for (int i = 1; i < 5000; ++i) indented += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  EXPECT_EQ(Parsed(indented),
            "error:yaml: line 257, column 257: collections nested deeper than 256 levels");
  // A key of thousands of dotted parts nests as deep as the mappings would.
  std::string dotted = "a";
  for (int i = 0; i < 300; ++i) dotted += ".a";
  EXPECT_EQ(Parsed("x:\n  " + dotted + ": 1\n"),
            "error:yaml: line 2, column 606: keys nested deeper than 256 levels");
  // Nesting that real files use is fine.
  EXPECT_EQ(Parsed("a: {b: {c: {d: [[[1]]]}}}\n"), "map{a=map{b=map{c=map{d=list}}}}");

  // Aliases that would multiply into billions of nodes.
  std::string laughs = "a0: &a0 {x: 1, y: 2}\n";
  for (int i = 1; i < 40; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {x: " + prev +
              ", y: " + prev + "}\n";
  }
  EXPECT_TRUE(Parsed(laughs).ends_with(": document contains excessive aliasing"));

  // Binary bytes, huge scalars and many keys.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  std::string got = Parsed("a: \"" + binary + "\"\n" + binary + "\n");
  EXPECT_TRUE(got.starts_with("error:yaml: ") || got.starts_with("map{")) << got;
  std::string huge(3 << 20, 'x');
  EXPECT_EQ(Parsed("server: " + huge + "\n"), "map{server=string:" + huge + "}");
  std::string many;
  for (int i = 0; i < 50000; ++i) many += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  Result<YamlValue> tree = ParseConfigYaml(many);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->map.size(), 50000u);
}

TEST(ConfigFile, ReadFailuresTellMissingFromBroken) {
  TempDir dir;
  WriteFile(dir / "ok.yaml", "Verbose: true\n");
  WriteFile(dir / "bad.yaml", "a: 1\na: 2\n");
  WriteFile(dir / "file", "");
  struct Case {
    std::string path;
    std::string error;
    bool missing;
  } cases[] = {
      {"", "Config File \"config\" Not Found in \"[]\"", false},
      {dir / "none.yaml", "open " + dir / "none.yaml" + ": no such file or directory", true},
      {dir / "no/such/dir.yaml", "open " + dir / "no/such/dir.yaml" + ": no such file or directory",
       true},
      {dir / "file/x.yaml", "open " + dir / "file/x.yaml" + ": not a directory", false},
      {dir.Path(), "read " + dir.Path() + ": is a directory", false},
      {dir / "bad.yaml",
       "While parsing config: yaml: line 2, column 1: mapping key \"a\" already defined at line 1",
       false},
      {"/dev/zero", "read /dev/zero: file is larger than 4 MiB", false},
  };
  for (const auto& c : cases) {
    auto r = ReadConfigFile(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().error.Error(), c.error);
    EXPECT_EQ(r.error().missing, c.missing) << c.path;
  }
  auto ok = ReadConfigFile(dir / "ok.yaml");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(Show(*ok), "map{verbose=bool:true}");

  if (geteuid() != 0) {  // root reads anything
    WriteFile(dir / "secret.yaml", "a: 1\n", 0000);
    auto r = ReadConfigFile(dir / "secret.yaml");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().error.Error(), "open " + dir / "secret.yaml" + ": permission denied");
    EXPECT_FALSE(r.error().missing);
  }
}

}  // namespace
