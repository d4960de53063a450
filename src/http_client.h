// The process-wide HTTPS client: one libcurl handle, and with it one pool of
// connections, for the whole run; https only, no redirects, a 15-second limit
// per request. Nothing here prints.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"

struct ClientRequest {
  std::string method;  // "GET", "POST" or "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;                                          // sent with POST
  long expectedStatus = 200;  // any other final status is not read further
  bool readBody = true;       // false: the expected answer's body is dropped unread
};

struct ClientAnswer {
  long status = 0;
  std::string statusText;  // "401 Unauthorized"
  std::string body;        // only for the expected status, when readBody
  // The answer's header block arrived but its body could not be read whole
  // (time limit, reset, size limit).
  std::optional<ErrorValue> readError;
};

// Called once at start-up. It sets nothing up: the shared client starts
// libcurl and the TLS library on the first request, so a run that sends none
// (help, a configuration error) never pays for them.
void ConfigureHttpClient();

// Sends the request and waits for the answer. The error covers everything
// before the answer's header block was complete: a refused URL or header
// value, name resolution, connection, TLS, the time limit. It reads
// `Get "https://host/path": <cause>`.
Result<ClientAnswer> SendRequest(const ClientRequest& request);

// "<code> <reason>": the reason phrase as sent, or the standard phrase for
// the code when none was sent.
std::string StatusText(long code, std::string_view reason);

// The standard reason phrase for a status code ("Not Found"), or "" for a
// code that has none.
std::string_view StatusPhrase(long code);

// Where certificates of trusted authorities are looked up for a request;
// an empty text means none of that kind.
struct TrustLocations {
  std::string file;
  std::string dir;
};
// SSL_CERT_FILE and SSL_CERT_DIR when set. Without SSL_CERT_DIR, the
// system's certificate directory is added beside a named file; with neither
// named it is used when `systemDirUsable()` says it holds hashed links, and
// the system bundle file otherwise. `systemDirUsable` is called only then.
TrustLocations ChooseTrustLocations(const char* certFileEnv, const char* certDirEnv,
                                    const std::string& systemFile, const std::string& systemDir,
                                    const std::function<bool()>& systemDirUsable);
