#include "http_client.h"

#include <curl/curl.h>
#include <dirent.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>

#include "status_line.h"
#include "text.h"

namespace {

// The whole request: connect, TLS, sending, waiting and reading the body.
constexpr long kTimeLimitMs = 15000;

// Answers are kilobytes; this only keeps a runaway body from exhausting
// memory within the time limit.
constexpr size_t kMaxBody = size_t{64} << 20;

// One handle for the run, made by the first request: a run that sends
// nothing (help, a configuration error) never starts the TLS library, which
// reads its configuration file and sets up its tables. The handle's
// connection cache outlives each request, so a second request to the same
// host reuses the first one's TLS connection.
CURL* SharedHandle() {
  static struct Holder {
    bool global = StartLibraries();
    CURL* easy = global ? curl_easy_init() : nullptr;
    ~Holder() {
      if (easy != nullptr) curl_easy_cleanup(easy);
      if (global) curl_global_cleanup();
    }
    static bool StartLibraries() {
      // The TLS library would otherwise free all its tables one by one at
      // exit: 4 % of a list run's instructions, for memory the ending
      // process gives back anyway.
      OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
      return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }
  } holder;
  return holder.easy;
}

// A hashed certificate directory holds links named after subject hashes
// ("5ad8a5d6.0"); without them a lookup there finds nothing.
bool HasHashLinks(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return false;
  while (const dirent* e = readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name.size() == 10 && name.ends_with(".0") &&
        name.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Where libcurl was built to look for trusted authorities, else where the
// TLS library looks. Asking costs no file access.
struct SystemTrust {
  std::string file;
  std::string dir;
};

const SystemTrust& DefaultTrust() {
  static const SystemTrust kTrust = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    SystemTrust t;
    t.file = info->cainfo != nullptr ? info->cainfo : X509_get_default_cert_file();
    t.dir = info->capath != nullptr ? info->capath : X509_get_default_cert_dir();
    return t;
  }();
  return kTrust;
}

// Listed once per run, and only when the choice depends on it.
bool SystemDirUsable() {
  static const bool kUsable = HasHashLinks(DefaultTrust().dir);
  return kUsable;
}

// The first of the variables that is set and not empty, or "".
std::string FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// "GET" reads as "Get" at the start of an error message.
std::string MethodWord(std::string_view method) {
  if (method.empty()) return "";
  return method[0] + AsciiLower(method.substr(1));
}

// The URL's scheme in lower case, or "" when it has none.
std::string SchemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return "";
    scheme += AsciiLower(c);
  }
  return scheme;
}

// Authority part of "scheme://authority/path"; nullopt without "//".
std::optional<std::string_view> AuthorityOf(std::string_view url) {
  const size_t colon = url.find(':');
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool HasHost(std::string_view url) {
  auto authority = AuthorityOf(url);
  if (!authority) return false;
  std::string_view hostPort = authority->substr(authority->rfind('@') + 1);
  if (hostPort.starts_with('[')) return hostPort.size() > 2;
  return !hostPort.substr(0, hostPort.find(':')).empty();
}

// The URL as error messages show it: a password in it is masked.
std::string ShownUrl(std::string_view url) {
  auto authority = AuthorityOf(url);
  if (!authority) return std::string(url);
  const size_t at = authority->rfind('@');
  const size_t colon = authority->find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) {
    return std::string(url);
  }
  const size_t start = static_cast<size_t>(authority->data() - url.data()) + colon + 1;
  const size_t end = static_cast<size_t>(authority->data() - url.data()) + at;
  return std::string(url.substr(0, start)) + "xxxxx" + std::string(url.substr(end));
}

// Why the client will not send to this URL, or nullopt when it will.
std::optional<std::string> RefuseUrl(std::string_view url, const std::string& op) {
  const std::string scheme = SchemeOf(url);
  if (scheme != "https") return op + ": unsupported protocol scheme " + Quote(scheme);
  if (!HasHost(url)) return op + ": no Host in request URL";
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return op + ": out of memory";
  const std::string text(url);
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    std::string why = curl_url_strerror(rc);
    if (!why.empty()) why[0] = AsciiLower(why[0]);
    return "parse " + Quote(ShownUrl(url)) + ": " + why;
  }
  return std::nullopt;
}

// A value with a line break would end the header and start another one.
bool ValidHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

struct Transfer {
  long expected = 0;
  bool readBody = true;
  long status = 0;
  std::string reason;
  bool headersDone = false;  // the final answer's header block has ended
  enum class Stop {
    kNone,
    kWrongStatus,
    kUnwanted,
    kTooLarge,
    kOutOfMemory,
    kBadStatusLine
  } stop = Stop::kNone;
  std::string badStatusLine;  // why, for Stop::BadStatusLine
  std::string body;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    Result<StatusLine> status = ParseStatusLine(line);
    if (!status) {
      t.stop = Transfer::Stop::kBadStatusLine;
      t.badStatusLine = status.error().Error();
      return 0;
    }
    t.status = status->code;
    t.reason = std::move(status->reason);
    t.headersDone = false;
    return n;
  }
  if (!line.empty() || t.headersDone) return n;     // a header field, or trailers
  if (t.status >= 100 && t.status < 200) return n;  // an interim answer; the final one follows
  t.headersDone = true;
  if (t.status != t.expected) {
    // The body of an unexpected answer is never read: stop here, so a
    // stalled or huge body cannot hold the run up.
    t.stop = Transfer::Stop::kWrongStatus;
    return 0;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t.readBody) {
    t.stop = Transfer::Stop::kUnwanted;
    return 0;
  }
  if (n > kMaxBody - t.body.size()) {
    t.stop = Transfer::Stop::kTooLarge;
    return 0;
  }
  try {
    t.body.append(data, n);
  } catch (const std::bad_alloc&) {
    t.stop = Transfer::Stop::kOutOfMemory;
    return 0;
  }
  return n;
}

std::string CauseOf(CURLcode rc, const char* errbuf, const Transfer& t) {
  if (t.stop == Transfer::Stop::kTooLarge) return "response body larger than 64 MiB";
  if (t.stop == Transfer::Stop::kOutOfMemory) return "out of memory while reading the body";
  if (t.stop == Transfer::Stop::kBadStatusLine) return t.badStatusLine;
  std::string text = errbuf;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? curl_easy_strerror(rc) : text;
}

using HeaderList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

bool Append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // Appending to a list keeps its head; only the first line makes a new one.
  if (grown != list.get()) list.reset(grown);
  return true;
}

}  // namespace

TrustLocations ChooseTrustLocations(const char* certFileEnv, const char* certDirEnv,
                                    const std::string& systemFile, const std::string& systemDir,
                                    const std::function<bool()>& systemDirUsable) {
  TrustLocations t;
  const bool fileNamed = certFileEnv != nullptr && *certFileEnv != '\0';
  if (certDirEnv != nullptr && *certDirEnv != '\0') {
    t.dir = certDirEnv;
  } else if (fileNamed || systemDirUsable()) {
    // Certificates are read from the directory one at a time, only when a
    // handshake needs one that is not already known; loading the whole
    // bundle costs far more. Beside a named file the directory is only a
    // fallback, so it is not listed first to see whether it is usable.
    t.dir = systemDir;
  }
  if (fileNamed) {
    t.file = certFileEnv;
  } else if (t.dir.empty()) {
    t.file = systemFile;
  }
  return t;
}

void ConfigureHttpClient() {}

std::string_view StatusPhrase(long code) {
  static const std::pair<long, const char*> kStandard[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [c, phrase] : kStandard) {
    if (c == code) return phrase;
  }
  return "";
}

std::string StatusText(long code, std::string_view reason) {
  std::string text = std::to_string(code);
  if (reason.empty()) reason = StatusPhrase(code);
  if (!reason.empty()) text.append(" ").append(reason);
  return text;
}

Result<ClientAnswer> SendRequest(const ClientRequest& request) {
  const std::string op = MethodWord(request.method) + " " + Quote(ShownUrl(request.url));
  if (auto refusal = RefuseUrl(request.url, op)) return Fail(std::move(*refusal));

  HeaderList headers(nullptr, curl_slist_free_all);
  // The client's own "Expect: 100-continue" would add a round trip to a POST.
  bool built = Append(headers, "Expect:");
  for (const auto& [name, value] : request.headers) {
    if (!ValidHeaderValue(value)) {
      return Fail(op + ": invalid header field value for " + Quote(name));
    }
    // "Name;" is how an empty value is sent; "Name:" would drop the header.
    built = built && Append(headers, value.empty() ? name + ";" : name + ": " + value);
  }
  CURL* easy = SharedHandle();
  if (!built || easy == nullptr) return Fail(op + ": the HTTP client could not be set up");

  const SystemTrust& system = DefaultTrust();
  const TrustLocations trust =
      ChooseTrustLocations(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"), system.file,
                           system.dir, SystemDirUsable);
  // Only HTTPS_PROXY and NO_PROXY choose a proxy, each name in upper case
  // first. Both options are always set, so libcurl never reads the
  // environment itself: it would also take ALL_PROXY and prefer the
  // lower-case names. An empty proxy means none.
  const std::string proxy = FirstSet({"HTTPS_PROXY", "https_proxy"});
  const std::string noProxy = FirstSet({"NO_PROXY", "no_proxy"});
  auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };

  Transfer t;
  t.expected = request.expectedStatus;
  t.readBody = request.readBody;
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are not followed: the credentials travel in headers, which
  // would go along to whatever host a redirect names.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTimeLimitMs);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CAINFO, orNull(trust.file));
  curl_easy_setopt(easy, CURLOPT_CAPATH, orNull(trust.dir));
  curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, orNull(trust.file));
  curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, orNull(trust.dir));
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());
  // The proxy's answer to CONNECT is not the provider's answer.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(easy);
  // The handle keeps its connections but must not keep pointers into this call.
  curl_easy_reset(easy);

  ClientAnswer answer;
  answer.status = t.status;
  answer.statusText = StatusText(t.status, t.reason);
  if (!t.headersDone) {
    if (rc == CURLE_OK) return Fail(op + ": the server sent no answer");
    return Fail(op + ": " + CauseOf(rc, errbuf, t));
  }
  if (t.status != request.expectedStatus || t.stop == Transfer::Stop::kUnwanted) return answer;
  if (rc != CURLE_OK) {
    answer.readError = ErrorValue(CauseOf(rc, errbuf, t));
    return answer;
  }
  answer.body = std::move(t.body);
  return answer;
}
