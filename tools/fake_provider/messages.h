// HTTP/1.1 messages as the fake provider sees them: requests as received,
// answers as it will send them, and how an answer is delivered.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text.h"

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;   // as on the request line, query included
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in the order and letter case received
  std::string body;

  // The first value of a header, its name compared without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
  // The target without its query.
  std::string Path() const;
  // The Host header's name part in lower case, without the port.
  std::string Host() const;
};

struct HttpResponse {
  int status = 200;
  std::string reason;  // sent as is, also when empty
  HeaderList headers;  // besides Content-Length, which the server adds
  std::string body;
  std::string code;  // sent in place of the status number when not empty ("200junk")
};

// How an answer reaches the client.
enum class Delivery {
  kNormal,  // status line, headers and the whole body
  kStall,   // status line, headers and half the body; then the connection is held open
  kReset,   // no answer: the connection is reset
};
