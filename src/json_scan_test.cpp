#include "json_scan.h"

#include <gtest/gtest.h>

namespace {

// Writes down every event, so a test can compare what the scanner reported
// with what the body holds.
class Trace final : public JsonEvents {
 public:
  std::string events;

  void BeginObject() override { Add("{"); }
  void Key(std::string_view key) override { Add("key:" + std::string(key)); }
  void BeginArray() override { Add("["); }
  void End() override { Add("end"); }
  void String(std::string_view value) override { Add("str:" + std::string(value)); }
  void Number() override { Add("num"); }
  void Bool(bool value) override { Add(value ? "true" : "false"); }
  void Null() override { Add("null"); }

 private:
  void Add(const std::string& event) { events += events.empty() ? event : " " + event; }
};

TEST(JsonScan, ReportsValuesInOrderWithStringsUnescaped) {
  const std::string huge(400, '9');
  struct Case {
    std::string body;
    std::string events;
  } cases[] = {
      {R"({"a":[1,-0.5e+3,true,false,null,"x"],"b":{}})",
       "{ key:a [ num num true false null str:x end key:b { end end"},
      {R"("\"\\\/\b\f\n\r\t")", "str:\"\\/\b\f\n\r\t"},
      // One, two, three and four UTF-8 bytes from \u escapes, and raw UTF-8 kept.
      {R"("\u0041\u00e9\u20ac\ud83d\ude00|é€😀")", "str:Aé€😀|é€😀"},
      {R"(["\u0000"])", std::string("[ str:\0 end", 11)},
      {R"({"re\u0061lm":"r"})", "{ key:realm str:r end"},
      // Numbers are checked, never converted: none is too large.
      {"[1.8e308,-1e400," + huge + "," + huge + ".5e-99999]", "[ num num num num end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Trace trace;
    EXPECT_EQ(ScanJson(c.body, trace).value_or(""), "");
    EXPECT_EQ(trace.events, c.events);
  }
}

TEST(JsonScan, MessagesSayWhatAndWhere) {
  struct Case {
    std::string body;
    std::string message;  // empty: well-formed
  } cases[] = {
      {"{}", ""},
      {" \t\r\n[1, -0.5e+3, true, false, null, \"a\\u00e9\\ud83d\\ude00\\n\"] \n", ""},
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"realm\":\"a\"", "unexpected end of JSON input"},
      {"{\"realm\":\"a", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"\"\\ud800", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {std::string("\0", 1), "invalid character '\\x00' looking for beginning of value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"{}x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"{'a':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"{\"a\",1}", "invalid character ',' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"nul!", "invalid character '!' in literal null (expecting 'l')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' in numeric literal"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"\"\xff\"", "invalid UTF-8 in string literal"},
      {"\"\\udc00\"", "unpaired surrogate in \\u escape"},
      {"\"\\ud800x\"", "unpaired surrogate in \\u escape"},
      {"\"\\ud800\\ud800\"", "unpaired surrogate in \\u escape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Trace trace;
    EXPECT_EQ(ScanJson(c.body, trace).value_or(""), c.message);
  }
}

}  // namespace
