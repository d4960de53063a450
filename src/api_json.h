// The API's records as JSON: the decoders of the provider's answers and the
// encoder of the connect request.
#pragma once

#include <string>
#include <string_view>

#include "api.h"
#include "error.h"

// Decoders of the answers, by the rules every record shares (exact key, then
// case-insensitive; unknown members ignored; null or missing members leave a
// field empty; exactly one JSON value).
Result<SettingsResponse> DecodeSettingsResponse(std::string_view body);
Result<ResponseBody> DecodeResponseBody(std::string_view body);
Result<ConnectionStatusResponse> DecodeConnectionStatusResponse(std::string_view body);
// The compact JSON of a connect request body: {"Server":"...","ClientKey":"..."}.
std::string EncodeRequestBody(const RequestBody& body);
