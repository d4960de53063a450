// Command-line options: a set of named text and boolean options, their
// parsing (one or two dashes, "=" values) and the usage listing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class FlagSet {
 public:
  // `program` is argument zero, shown in the usage listing.
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void String(std::string name, std::string defaultValue, std::string usage);
  void Bool(std::string name, bool defaultValue, std::string usage);

  enum class Outcome { kParsed, kHelp, kError };
  struct ParseResult {
    Outcome outcome = Outcome::kParsed;
    std::string error;  // the one-line message for kError
  };

  // Parses the arguments (those after the action word) without printing or
  // exiting. Parsing stops at the first non-option; the rest is ignored.
  ParseResult TryParse(const std::vector<std::string>& args);

  // TryParse, then on an error writes the message and the usage listing to
  // standard error and exits with status 2; on a help request writes the
  // listing and exits with status 0.
  void Parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and every option in name order.
  std::string Usage() const;

  // The option's current value (its default unless parsing set it).
  const std::string& GetString(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  // Whether parsing set the option, whatever the value; false for a name
  // that is not defined.
  bool IsSet(std::string_view name) const;

 private:
  struct Flag {
    std::string name;
    bool isBool = false;
    std::string usage;
    std::string defaultValue;  // text options only
    std::string text;
    bool flag = false;
    bool set = false;
  };

  Flag* Find(std::string_view name);
  const Flag& Get(std::string_view name) const;

  std::string program_;
  std::vector<Flag> flags_;  // in definition order
};
