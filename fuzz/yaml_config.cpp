// The configuration file's text to a Config: parsing, typing, the merge of
// keys and the conversion. A tree that loads is a mapping whose keys are in
// lower case and unique at every depth.
#include <set>

#include "config_decode.h"
#include "config_file.h"
#include "fuzz_input.h"

namespace {

void CheckKeys(const YamlValue& map) {
  std::set<std::string> seen;
  for (const auto& [key, value] : map.map) {
    for (char c : key) FUZZ_CHECK(c < 'A' || c > 'Z');
    FUZZ_CHECK(seen.insert(key).second);
    if (value.kind == YamlValue::Kind::kMap) CheckKeys(value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<YamlValue> tree = ParseConfigYaml(AsText(data, size));
  if (!tree) {
    FUZZ_CHECK(tree.error().Error().starts_with("yaml: "));
    return 0;
  }
  FUZZ_CHECK(tree->kind == YamlValue::Kind::kMap);
  CheckKeys(*tree);
  Result<Config> config = DecodeConfig(MergeSettings(*tree, {}));
  if (!config) FUZZ_CHECK(config.error().Error().starts_with("decoding failed"));
  return 0;
}
