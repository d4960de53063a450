#include "api.h"

// Placeholders until the HTTPS client is in.
void ConfigureApiClient() {}
Result<std::string> ApiGetSettingsRaw(const std::string&, const std::string&) {
  return Fail("not available yet");
}
Result<SettingsResponse> ApiGetSettings(const std::string&, const std::string&) {
  return Fail("not available yet");
}
Result<std::string> ApiGetConnectionSelfRaw() { return Fail("not available yet"); }
Result<ConnectResult> ApiWireGuardConnect(const std::string&, const std::string&,
                                          const std::string&, const std::string&,
                                          const std::string&, const std::string&,
                                          const std::string&) {
  return Fail("not available yet");
}
Result<bool> ApiWireGuardDisconnect(const std::string&, const std::string&, const std::string&) {
  return Fail("not available yet");
}
