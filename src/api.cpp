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
Result<SettingsResponse> DecodeSettingsResponse(std::string_view) { return Fail("not available yet"); }
Result<ResponseBody> DecodeResponseBody(std::string_view) { return Fail("not available yet"); }
Result<ConnectionStatusResponse> DecodeConnectionStatusResponse(std::string_view) {
  return Fail("not available yet");
}
std::string EncodeRequestBody(const RequestBody&) { return {}; }
