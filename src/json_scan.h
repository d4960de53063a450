// The one JSON reader of the program: a strict scanner that checks a body
// against the grammar and reports what it meets, in document order, to a
// handler. It builds no tree and keeps nothing but the open containers, one
// byte each on a heap stack, so nesting depth never touches the call stack.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the scanner reports. Strings and keys arrive unescaped, as UTF-8.
// Numbers arrive without a value: the program reads no number, so a number
// is only checked for its syntax, and one of any size is as good as another.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual void BeginObject() = 0;
  virtual void Key(std::string_view key) = 0;
  virtual void BeginArray() = 0;
  virtual void End() = 0;  // of the innermost open object or array
  virtual void String(std::string_view value) = 0;
  virtual void Number() = 0;
  virtual void Bool(bool value) = 0;
  virtual void Null() = 0;
};

// Empty when the text is exactly one JSON value (with optional surrounding
// white space); otherwise a message such as "invalid character 'x' looking
// for beginning of value" or "unexpected end of JSON input". Strings must be
// valid UTF-8 and \u escapes must form whole surrogate pairs. Events up to
// the fault have been reported when a message comes back.
std::optional<std::string> ScanJson(std::string_view text, JsonEvents& events);
