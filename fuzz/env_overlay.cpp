// The QUORVIX_ overlay on a configuration file. The input is the file's
// text, a NUL, then lines NAME=VALUE, each setting QUORVIX_NAME. Variables
// count only for the keys the file names and their enclosing groups: any
// other variable must change nothing.
#include <set>

#include "config_decode.h"
#include "config_file.h"
#include "fuzz_input.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Overlay names (without the prefix) that can matter for this file: each
// leaf's key path, and every part of it up to a dot (its groups).
void Relevant(const YamlValue& map, const std::string& prefix, std::set<std::string>& names) {
  for (const auto& [key, value] : map.map) {
    std::string path = prefix.empty() ? key : prefix + "." + key;
    if (value.kind == YamlValue::Kind::kMap && !value.map.empty()) {
      Relevant(value, path, names);
    } else if (value.kind != YamlValue::Kind::kMap) {
      std::string upper = Upper(path);
      names.insert(upper);
      for (size_t dot = upper.find('.'); dot != std::string::npos; dot = upper.find('.', dot + 1)) {
        names.insert(upper.substr(0, dot));
      }
    }
  }
}

// The outcome as one text, so that two runs compare in one step.
std::string Outcome(const Result<Config>& config) {
  if (!config) return "error: " + config.error().Error();
  const Config& c = *config;
  const auto& w = c.WireGuardConfig;
  std::string out;
  for (const std::string* text :
       {&c.Connection.ServerIdentifier, &c.Account.Username, &c.Account.Password, &w.Filename,
        &w.PostUp, &w.PostDown, &c.Action}) {
    out += *text + '\0';
  }
  for (bool flag : {w.IgnoreDNS, w.WgQuick, c.Verbose}) out += flag ? '1' : '0';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = Fields(AsText(data, size), 2);
  Result<YamlValue> file = ParseConfigYaml(parts[0]);
  if (!file) return 0;

  Environment env;
  std::string_view lines = parts[1];
  while (!lines.empty()) {
    size_t end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value(line.substr(eq + 1));
    if (!value.empty()) env["QUORVIX_" + std::string(line.substr(0, eq))] = value;
  }

  std::set<std::string> names;
  Relevant(*file, "", names);
  Environment relevant;
  for (const auto& [name, value] : env) {
    if (names.contains(name.substr(8))) relevant.emplace(name, value);
  }
  std::string all = Outcome(DecodeConfig(MergeSettings(*file, env)));
  std::string only = Outcome(DecodeConfig(MergeSettings(*file, relevant)));
  FUZZ_CHECK(all == only);
  return 0;
}
