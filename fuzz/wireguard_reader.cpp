// A WireGuard file as the reader meets it: whatever a user or another tool
// left there. What it returns is a usable connection id (trimmed, never
// empty) and a preshared key that is empty or 32 bytes of Base64.
#include "base64.h"
#include "fuzz_input.h"
#include "memory_file.h"
#include "wireguard_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  file.Set(AsText(data, size));
  Result<WireGuardConnectionDetails> details = ReadWireGuardConfig(file.Path());
  if (!details) return 0;
  const std::string& id = details->ConnectionId;
  FUZZ_CHECK(!id.empty());
  FUZZ_CHECK(std::string_view(" \t\r\n\v\f").find(id.front()) == std::string_view::npos);
  FUZZ_CHECK(std::string_view(" \t\r\n\v\f").find(id.back()) == std::string_view::npos);
  if (!details->PresharedKey.empty()) {
    Result<std::vector<uint8_t>> key = Base64Decode(details->PresharedKey);
    FUZZ_CHECK(key && key->size() == 32);
  }
  return 0;
}
