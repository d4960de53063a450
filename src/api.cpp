/*
 * Implements the API calls on top of SendRequest. Each call builds its URL on the fixed apiHost,
 * or on a given connection URL. Each sends JSON headers plus its credentials and accepts exactly
 * one status code. Any other status becomes an UnexpectedStatus error carrying the reason phrase
 * with control characters escaped. The settings and connect bodies are decoded into api.h's
 * records; the connection-status body is returned raw for the caller to decode.
 */
#include "api.h"

#include "api_json.h"
#include "http_client.h"
#include "text.h"

namespace {

constexpr std::string_view kJson = "application/json";

std::string ApiUrl(std::string_view path) {
  return "https://" + std::string(apiHost) + std::string(path);
}

ErrorValue StatusFailure(const ClientAnswer& answer) {
  // The reason phrase is the provider's text.
  return ErrorValue::UnexpectedStatus(
      "API request failed with status: " + EscapeControls(answer.statusText), answer.status);
}

// The two plain GETs: the body of a 200 answer, whole.
Result<std::string> GetRaw(std::string url,
                           std::vector<std::pair<std::string, std::string>> headers) {
  auto answer = SendRequest({"GET", std::move(url), std::move(headers), "", 200, true});
  if (!answer) return Fail(answer.error());
  // The status is checked before readError, so a non-200 answer fails on its status even if its
  // body could not be read.
  if (answer->status != 200) return Fail(StatusFailure(*answer));
  if (answer->readError) {
    return Fail(ErrorValue::Wrap("failed to read response body", *answer->readError));
  }
  return std::move(answer->body);
}

}  // namespace

void ConfigureApiClient() { ConfigureHttpClient(); }

Result<std::string> ApiGetSettingsRaw(const std::string& username, const std::string& password) {
  return GetRaw(ApiUrl("/settings"),
                {{"Accept", std::string(kJson)}, {"Username", username}, {"Password", password}});
}

Result<SettingsResponse> ApiGetSettings(const std::string& username, const std::string& password) {
  auto body = ApiGetSettingsRaw(username, password);
  if (!body) return Fail(body.error());
  auto settings = DecodeSettingsResponse(*body);
  // Only a decode failure is wrapped; transport and status errors from the request pass through as
  // they came.
  if (!settings) return Fail(ErrorValue::Wrap("failed to parse settings JSON", settings.error()));
  return settings;
}

Result<std::string> ApiGetConnectionSelfRaw() {
  return GetRaw(ApiUrl("/quorvix/connections/self"), {{"Accept", std::string(kJson)}});
}

Result<ConnectResult> ApiWireGuardConnect(const std::string& connectionUrl,
                                          const std::string& spokeId, const std::string& server,
                                          const std::string& clientPublicKey,
                                          const std::string& username, const std::string& password,
                                          const std::string& realm) {
  // A given connection URL is used as is; otherwise the spoke's connections URL is built from
  // spokeId. The URL actually used is returned in ConnectResult.
  std::string url = !connectionUrl.empty()
                        ? connectionUrl
                        : ApiUrl("/quorvix/spokes/" + spokeId + "/wg/connections");
  auto answer = SendRequest({"POST",
                             url,
                             {{"Content-Type", std::string(kJson)},
                              {"Accept", std::string(kJson)},
                              {"Username", username},
                              {"Password", password},
                              {"X-Qv-Realm", realm}},
                             EncodeRequestBody({server, clientPublicKey}),
                             201,
                             true});
  if (!answer) return Fail(answer.error());
  if (answer->status != 201) return Fail(StatusFailure(*answer));
  // Unlike GetRaw, a body read error here is returned without a wrapping message.
  if (answer->readError) return Fail(*answer->readError);
  auto response = DecodeResponseBody(answer->body);
  if (!response) return Fail(response.error());
  return ConnectResult{std::move(*response), std::move(url)};
}

Result<bool> ApiWireGuardDisconnect(const std::string& connectionUrl,
                                    const std::string& connectionId,
                                    const std::string& presharedKey) {
  // The connection is addressed as connectionUrl + "/" + connectionId. This request carries the
  // preshared key header instead of a username and password.
  auto answer = SendRequest({"DELETE",
                             connectionUrl + "/" + connectionId,
                             {{"Content-Type", std::string(kJson)},
                              {"Accept", std::string(kJson)},
                              {"Wireguard-Psk", presharedKey}},
                             "",
                             204,
                             false});
  if (!answer) return Fail(answer.error());
  // Only 204 counts as success; no body is read, so success carries just true.
  if (answer->status != 204) return Fail(StatusFailure(*answer));
  return true;
}
