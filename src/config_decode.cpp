#include "config_decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>

#include "text.h"

extern char** environ;

namespace {

constexpr std::string_view kEnvPrefix = "QUORVIX_";

// The file's keys with dotted keys split into their parts: "account.username"
// at the top level and "username" under "account" end up at the same node.
struct KeyNode {
  std::optional<YamlValue> leaf;  // set when the path is a key of the file
  std::map<std::string, std::unique_ptr<KeyNode>, std::less<>> children;
};

KeyNode& Child(KeyNode& node, std::string_view part) {
  auto it = node.children.find(part);
  if (it == node.children.end()) {
    it = node.children.emplace(std::string(part), std::make_unique<KeyNode>()).first;
  }
  return *it->second;
}

size_t Dots(std::string_view key) {
  return static_cast<size_t>(std::count(key.begin(), key.end(), '.'));
}

// Where a path is written both ways, the form with more parts in one key
// wins, at every level; a null never hides a value given the other way.
// Merging the entries with fewer dots first gives exactly that.
void AddKeys(KeyNode& node, const YamlValue& map) {
  std::vector<const std::pair<std::string, YamlValue>*> entries;
  for (const auto& entry : map.map) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](auto* a, auto* b) { return Dots(a->first) < Dots(b->first); });
  for (const auto* entry : entries) {
    KeyNode* target = &node;
    std::string_view rest = entry->first;
    for (;;) {
      size_t dot = rest.find('.');
      target = &Child(*target, rest.substr(0, dot));
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    const YamlValue& value = entry->second;
    if (value.kind == YamlValue::Kind::kMap) {
      AddKeys(*target, value);  // an empty mapping adds no key
    } else if (!target->leaf || value.kind != YamlValue::Kind::kNull) {
      target->leaf = value;
    }
  }
}

class Overlay {
 public:
  explicit Overlay(const Environment& env) : env_(env) {
    for (const auto& [name, value] : env) longest_ = std::max(longest_, name.size());
  }

  // The assembled settings below the root.
  YamlValue Root(const KeyNode& root) {
    YamlValue map;
    map.kind = YamlValue::Kind::kMap;
    for (const auto& [part, child] : root.children) {
      name_.assign(kEnvPrefix);
      name_ += AsciiUpper(part);
      if (auto value = Assemble(*child, false)) map.map.emplace_back(part, std::move(*value));
    }
    return map;
  }

 private:
  // The node's value with the overlay applied; `name_` holds its variable.
  // `hidden` tells that the variable of an enclosing group is set.
  std::optional<YamlValue> Assemble(const KeyNode& node, bool hidden) {
    const std::string* own = Variable();
    YamlValue group;
    group.kind = YamlValue::Kind::kMap;
    if (!node.children.empty()) {
      bool hide = hidden || own != nullptr;
      size_t length = name_.size();
      for (const auto& [part, child] : node.children) {
        name_.resize(length);
        name_ += '.';
        name_ += AsciiUpper(part);
        if (auto value = Assemble(*child, hide)) group.map.emplace_back(part, std::move(*value));
      }
      name_.resize(length);
    }
    // A path that is both a key and a group: the group's keys win.
    if (!group.map.empty()) return group;
    if (!node.leaf) return std::nullopt;
    if (own != nullptr) {
      YamlValue text;
      text.kind = YamlValue::Kind::kString;
      text.text = *own;
      return text;
    }
    if (hidden || node.leaf->kind == YamlValue::Kind::kNull) return std::nullopt;
    return *node.leaf;
  }

  // The set, non-empty variable named by `name_`, or nullptr.
  const std::string* Variable() const {
    if (name_.size() > longest_) return nullptr;
    auto it = env_.find(name_);
    return it == env_.end() || it->second.empty() ? nullptr : &it->second;
  }

  const Environment& env_;
  size_t longest_ = 0;
  std::string name_;
};

// Kind's values by name, in the enumeration's order.
constexpr const char* kKindNames[] = {"null", "bool", "int", "float", "string", "list", "map"};
static_assert(std::size(kKindNames) == static_cast<size_t>(YamlValue::Kind::kMap) + 1);

const char* TypeName(YamlValue::Kind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// Collects one line per failing key while the fields are filled in.
class Decoder {
 public:
  // The group's mapping, or nullptr when absent or not a mapping.
  const YamlValue* Group(const YamlValue& parent, std::string_view key) {
    const YamlValue* value = parent.Get(key);
    if (value == nullptr || value->kind == YamlValue::Kind::kMap) return value;
    Report(std::string(key), "expected a map or struct, got " + Quote(TypeName(value->kind)));
    return nullptr;
  }

  void Text(const YamlValue* group, std::string_view prefix, std::string_view key,
            std::string& field) {
    const YamlValue* value = group == nullptr ? nullptr : group->Get(key);
    if (value == nullptr) return;
    switch (value->kind) {
      case YamlValue::Kind::kNull:
        return;
      case YamlValue::Kind::kString:
      case YamlValue::Kind::kInt:
        field = value->text;
        return;
      case YamlValue::Kind::kBool:
        field = value->boolean ? "1" : "0";
        return;
      case YamlValue::Kind::kFloat:
        field = FormatFloat(value->number);
        return;
      case YamlValue::Kind::kList:
      case YamlValue::Kind::kMap:
        break;
    }
    Unconvertible(Path(prefix, key), "string", value->kind);
  }

  void Bool(const YamlValue* group, std::string_view prefix, std::string_view key, bool& field) {
    const YamlValue* value = group == nullptr ? nullptr : group->Get(key);
    if (value == nullptr) return;
    switch (value->kind) {
      case YamlValue::Kind::kNull:
        return;
      case YamlValue::Kind::kBool:
        field = value->boolean;
        return;
      case YamlValue::Kind::kInt:
        field = value->text != "0";
        return;
      case YamlValue::Kind::kFloat:
        field = value->number != 0;
        return;
      case YamlValue::Kind::kString:
        if (value->text.empty()) {
          field = false;
        } else if (!ParseBoolWord(value->text, field)) {
          Report(Path(prefix, key), "cannot parse value as 'bool': " + Quote(value->text) +
                                        " is not one of 1, t, T, TRUE, true, True, 0, f, F, "
                                        "FALSE, false, False");
        }
        return;
      case YamlValue::Kind::kList:
      case YamlValue::Kind::kMap:
        break;
    }
    Unconvertible(Path(prefix, key), "bool", value->kind);
  }

  Status Done() const {
    if (lines_.empty()) return {};
    std::string text = "decoding failed due to the following error(s):\n\n";
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (i > 0) text += '\n';
      text += lines_[i];
    }
    return Fail(std::move(text));
  }

 private:
  static std::string Path(std::string_view prefix, std::string_view key) {
    return prefix.empty() ? std::string(key) : std::string(prefix) + "." + std::string(key);
  }

  void Unconvertible(const std::string& path, std::string_view type, YamlValue::Kind kind) {
    Report(path, "expected type '" + std::string(type) + "', got unconvertible type '" +
                     TypeName(kind) + "'");
  }

  void Report(const std::string& path, const std::string& reason) {
    lines_.push_back("'" + path + "' " + reason);
  }

  std::vector<std::string> lines_;
};

}  // namespace

Environment OverlayEnvironment() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || !text.starts_with(kEnvPrefix)) continue;
    std::string_view value = text.substr(eq + 1);
    // The first of two entries with one name is the one getenv would give.
    if (!value.empty()) env.emplace(std::string(text.substr(0, eq)), std::string(value));
  }
  return env;
}

YamlValue MergeSettings(const YamlValue& file, const Environment& env) {
  KeyNode root;
  AddKeys(root, file);
  return Overlay(env).Root(root);
}

Result<Config> DecodeConfig(const YamlValue& settings) {
  Config config;
  Decoder d;
  const YamlValue* connection = d.Group(settings, "connection");
  d.Text(connection, "connection", "server", config.Connection.ServerIdentifier);
  const YamlValue* account = d.Group(settings, "account");
  d.Text(account, "account", "username", config.Account.Username);
  d.Text(account, "account", "password", config.Account.Password);
  const YamlValue* wg = d.Group(settings, "wireguard-config");
  d.Text(wg, "wireguard-config", "filename", config.WireGuardConfig.Filename);
  d.Bool(wg, "wireguard-config", "ignoredns", config.WireGuardConfig.IgnoreDNS);
  d.Text(wg, "wireguard-config", "postup", config.WireGuardConfig.PostUp);
  d.Text(wg, "wireguard-config", "postdown", config.WireGuardConfig.PostDown);
  d.Bool(wg, "wireguard-config", "wg-quick", config.WireGuardConfig.WgQuick);
  d.Text(&settings, "", "action", config.Action);
  d.Bool(&settings, "", "verbose", config.Verbose);
  if (Status ok = d.Done(); !ok) return std::unexpected(ok.error());
  return config;
}

namespace {

// "d.ddde±X" for the digits (at least one) and the exponent of the first.
std::string Scientific(const std::string& digits, int exponent) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += "." + digits.substr(1);
  return text + "e" + std::to_string(exponent);
}

bool ReadsBack(const std::string& digits, int exponent, double number) {
  return std::strtod(Scientific(digits, exponent).c_str(), nullptr) == number;
}

// The digits one unit in the last place up (+1) or down (-1), keeping the
// exponent of the first digit right: "99" up is "10" one place higher.
std::string Step(std::string digits, int& exponent, int direction) {
  size_t i = digits.size();
  while (i-- > 0) {
    int d = digits[i] - '0' + direction;
    if (d >= 0 && d <= 9) {
      digits[i] = static_cast<char>('0' + d);
      break;
    }
    digits[i] = direction > 0 ? '0' : '9';
    if (i == 0) {
      if (direction > 0) {
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++exponent;
      }
      break;
    }
  }
  if (digits.size() > 1 && digits[0] == '0') {
    digits.erase(0, 1);
    --exponent;
  }
  return digits;
}

// The shortest digits that read back as the positive finite `number`, and
// the decimal exponent of the first. For each length the nearest digits
// (printf's rounding) are tried, then their neighbour on the number's other
// side, which is the one that reads back where the number's rounding
// interval is lopsided (just above a power of two). printf and strtod are
// the C library's: the C++ library's shortest formatting would bring the
// maths library into every start of the program.
std::string ShortestDigits(double number, int& exponent) {
  char buf[64];
  std::string digits;
  for (int precision = 0; precision <= 16; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*e", precision, number);
    std::string_view text(buf);
    const size_t e = text.find('e');
    digits.clear();
    for (char c : text.substr(0, e)) {
      if (c != '.') digits += c;
    }
    exponent = std::atoi(buf + e + 1);
    const double back = std::strtod(buf, nullptr);
    if (back == number) break;
    int otherExponent = exponent;
    std::string other = Step(digits, otherExponent, back < number ? 1 : -1);
    if (ReadsBack(other, otherExponent, number)) {
      digits = other;
      exponent = otherExponent;
      break;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits;
}

}  // namespace

std::string FormatFloat(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  if (number == 0) return std::signbit(number) ? "-0" : "0";
  // The shortest digits that round-trip, laid out without the exponent:
  // 1e300 is "1" and 300 zeros, not the double's exact value.
  std::string out;
  if (number < 0) {
    out = "-";
    number = -number;
  }
  int exponent = 0;
  const std::string digits = ShortestDigits(number, exponent);
  long point = 1L + exponent;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
}
