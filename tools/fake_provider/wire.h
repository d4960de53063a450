// Reading HTTP/1.1 requests from, and writing answers to, a byte stream
// (a plain socket or a TLS session).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "messages.h"

class Stream {
 public:
  virtual ~Stream() = default;
  // Some bytes into buf; 0 at the end of the stream or on an error.
  virtual std::size_t Read(char* buf, std::size_t size) = 0;
  // All of data, or false.
  virtual bool Write(std::string_view data) = 0;
};

// Buffers what it reads, so requests that arrive back to back on a kept-alive
// connection are split correctly.
class HttpReader {
 public:
  explicit HttpReader(Stream& stream) : stream_(stream) {}

  // The request line and headers up to the empty line (which is consumed but
  // not returned), or nothing when the stream ends first or the head grows
  // beyond the limit.
  std::optional<std::string> ReadHead(std::size_t limit = 64 * 1024);
  // Exactly size bytes, or nothing when the stream ends first.
  std::optional<std::string> ReadBytes(std::size_t size);

 private:
  bool Fill();

  Stream& stream_;
  std::string buffer_;
};

// Parses a request head: request line and header fields, without the body.
std::optional<HttpRequest> ParseRequestHead(std::string_view head);

// The body length a request announces: 0 without Content-Length, nothing when
// the header is malformed.
std::optional<std::size_t> ContentLength(const HttpRequest& request);

// Status line and headers, with the blank line that ends them. `code`, when
// not empty, is sent in place of the status number.
std::string FormatResponseHead(int status, std::string_view reason, const HeaderList& headers,
                               std::string_view code = {});
