// The YAML configuration file as a tree of typed values: reading it, parsing
// its first document, typing plain scalars by the YAML core schema, and
// rejecting repeated keys. Mapping keys come out in lower case.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

struct YamlValue {
  enum class Kind { kNull, kBool, kInt, kFloat, kString, kList, kMap };

  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;  // kFloat
  // kString: the text; kInt: the value in decimal ("-16"), which keeps
  // integers of any width exact.
  std::string text;
  std::vector<YamlValue> list;
  std::vector<std::pair<std::string, YamlValue>> map;  // in file order

  // Out of line: the members hold the type itself, which is still
  // incomplete here, and some compilers then refuse the implicit ones.
  YamlValue();
  YamlValue(const YamlValue&);
  YamlValue(YamlValue&&) noexcept;
  YamlValue& operator=(const YamlValue&);
  YamlValue& operator=(YamlValue&&) noexcept;
  ~YamlValue();

  // The entry of a mapping with this key, or nullptr.
  const YamlValue* Get(std::string_view key) const;
};

// Types an unquoted, untagged scalar: null, bool, int (decimal, 0x, 0o, 0b,
// leading-zero octal; underscores between digits), float, else text.
YamlValue ResolvePlainScalar(std::string_view text);

// Parses the YAML stream in `text` and returns its first document. The
// whole stream must be well-formed, but the later documents give no values.
// The result is always a mapping (empty for an empty document). Fails with
// the reader's message, such as
// `yaml: line 3, column 1: mapping key "a" already defined at line 1`.
Result<YamlValue> ParseConfigYaml(std::string_view text);

struct ConfigFileError {
  ErrorValue error;
  bool missing = false;  // the file, or a directory on its path, does not exist
};

// Reads and parses the file. Failure texts: `open <path>: <reason>`,
// `read <path>: <reason>`, `While parsing config: <message>`, and
// `Config File "config" Not Found in "[]"` when the path is empty.
std::expected<YamlValue, ConfigFileError> ReadConfigFile(const std::string& path);
