// Base64 and WireGuard keys as they arrive from the provider or a file.
// Decoded bytes encode and decode back to themselves; a key that validates
// is 32 bytes of Base64; any 32 bytes are a scalar X25519 takes.
#include "base64.h"
#include "fuzz_input.h"
#include "wireguard_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = AsText(data, size);
  Result<std::vector<uint8_t>> bytes = Base64Decode(text);
  if (bytes) {
    std::string encoded = Base64Encode(*bytes);
    FUZZ_CHECK(encoded.size() == (bytes->size() + 2) / 3 * 4);
    Result<std::vector<uint8_t>> again = Base64Decode(encoded);
    FUZZ_CHECK(again && *again == *bytes);
  }
  if (validateKey("public", text)) FUZZ_CHECK(bytes && bytes->size() == 32);

  std::vector<std::string> keys = Fields(text, 3);
  const bool each = validateKey("private", keys[0]) && validateKey("public", keys[1]) &&
                    (keys[2].empty() || validateKey("preshared", keys[2]));
  FUZZ_CHECK(validateWireGuardKeys(keys[0], keys[1], keys[2]).has_value() == each);

  if (size >= kWireGuardKeyLength) {
    WireGuardKeyBytes scalar;
    std::copy(data, data + kWireGuardKeyLength, scalar.begin());
    FUZZ_CHECK(X25519BasePoint(scalar).has_value());
  }
  return 0;
}
