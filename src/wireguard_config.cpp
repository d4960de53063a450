#include "wireguard_config.h"

// Placeholders until keys and the file format are in.
Result<WireGuardKeyPair> GenerateWireGuardKeyPair() { return Fail("not available yet"); }
Status validateKey(std::string_view, std::string_view) { return Fail("not available yet"); }
Status validateWireGuardKeys(std::string_view, std::string_view, std::string_view) {
  return Fail("not available yet");
}
Status validateFormatString(std::string_view) { return Fail("not available yet"); }
Status WriteWireGuardConfig(const std::string&, const std::string&, const std::string&,
                            const ResponseBody&, bool, const std::string&, const std::string&) {
  return Fail("not available yet");
}
Result<WireGuardConnectionDetails> ReadWireGuardConfig(const std::string&) {
  return Fail("not available yet");
}
Status WriteDisconnectedMarker(const std::string&) { return Fail("not available yet"); }
