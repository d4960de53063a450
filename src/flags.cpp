/*
 * Keeps the options in a vector in definition order and finds them by a linear search of names.
 * TryParse walks the arguments left to right, storing each value and marking the option as set;
 * Parse wraps it to print and exit. Get aborts on an undefined name, while IsSet answers false.
 * Usage sorts pointers by name, leaving the vector's order alone.
 */
#include "flags.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "logger.h"
#include "text.h"

void FlagSet::String(std::string name, std::string defaultValue, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.usage = std::move(usage);
  // The default is kept apart from the text because parsing overwrites the text, while Usage still
  // shows the default.
  f.defaultValue = defaultValue;
  f.text = std::move(defaultValue);
  flags_.push_back(std::move(f));
}

void FlagSet::Bool(std::string name, bool defaultValue, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.isBool = true;
  f.usage = std::move(usage);
  f.flag = defaultValue;
  flags_.push_back(std::move(f));
}

// Returns the first match, so of two options with the same name only the first ever takes a parsed
// value.
FlagSet::Flag* FlagSet::Find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const FlagSet::Flag& FlagSet::Get(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return f;
  }
  // Asking for an option nobody defined is a programming error.
  std::string msg = "option -" + std::string(name) + " is not defined\n";
  WriteStderr(msg);
  std::abort();
}

const std::string& FlagSet::GetString(std::string_view name) const { return Get(name).text; }
bool FlagSet::GetBool(std::string_view name) const { return Get(name).flag; }
bool FlagSet::IsSet(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return f.set;
  }
  return false;
}

FlagSet::ParseResult FlagSet::TryParse(const std::vector<std::string>& args) {
  auto error = [](std::string message) { return ParseResult{Outcome::kError, std::move(message)}; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a non-option, or a lone "-"
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    // "---x" leaves the name "-x" and "-=x" leaves "=x"; both are refused.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return error("bad flag syntax: " + arg);
    }
    std::string value;
    bool hasValue = false;
    // Split at the first "=", so "-server=a=b" gives the value "a=b", and "-server=" gives an
    // empty value that still counts as given.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* flag = Find(name);
    if (flag == nullptr) {
      // -h and -help ask for help only when not defined; the help outcome returns at once, so
      // later arguments are never checked, while an error before it wins.
      if (name == "h" || name == "help") return ParseResult{Outcome::kHelp, ""};
      return error("flag provided but not defined: -" + name);
    }
    if (flag->isBool) {
      bool b = true;
      // Without "=" a boolean is true, and it never takes the next argument: "-verbose false"
      // stops at "false".
      if (hasValue && !ParseBoolWord(value, b)) {
        return error("invalid boolean value " + Quote(value) + " for -" + name + ": parse error");
      }
      flag->flag = b;
    } else {
      if (!hasValue) {
        if (i + 1 == args.size()) return error("flag needs an argument: -" + name);
        // Taken even when it starts with a dash: "--server -verbose" sets server to "-verbose".
        value = args[++i];  // taken whatever it looks like
      }
      flag->text = std::move(value);
    }
    // Marked set even when the value equals the default.
    flag->set = true;
  }
  return ParseResult{};
}

void FlagSet::Parse(const std::vector<std::string>& args) {
  ParseResult result = TryParse(args);
  switch (result.outcome) {
    case Outcome::kParsed:
      return;
    case Outcome::kHelp:
      WriteStderr(Usage());
      _exit(0);
    case Outcome::kError:
      WriteStderr(result.error + "\n" + Usage());
      _exit(2);
  }
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    if (!f->isBool) out += " string";
    out += "\n    \t" + f->usage;
    // An empty text default and any boolean default are left out of the listing.
    if (!f->isBool && !f->defaultValue.empty()) {
      out += " (default " + Quote(f->defaultValue) + ")";
    }
    out += "\n";
  }
  return out;
}
