/*
 * Turns a byte Stream into HTTP/1.1 request heads and bodies, and formats response heads.
 * HttpReader keeps buffer_ between calls: ReadHead splits at the first blank line and leaves the
 * bytes after it for ReadBytes or the next ReadHead, so each request's body must be read before
 * the next head. ParseRequestHead and ContentLength then check the head strictly and give nothing
 * for any malformed part.
 */
#include "wire.h"

#include <charconv>

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty text, control characters, space, DEL, bytes above 0x7f and the listed separators all fail.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= ' ' || c >= 0x7f ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool HttpReader::Fill() {
  char chunk[16 * 1024];
  std::size_t n = stream_.Read(chunk, sizeof chunk);
  // At the end of the stream buffer_ is left as it was.
  if (n == 0) return false;
  buffer_.append(chunk, n);
  return true;
}

std::optional<std::string> HttpReader::ReadHead(std::size_t limit) {
  std::size_t searched = 0;
  for (;;) {
    std::size_t end = buffer_.find("\r\n\r\n", searched);
    if (end != std::string::npos) {
      std::string head = buffer_.substr(0, end);
      buffer_.erase(0, end + 4);
      return head;
    }
    // The limit is checked only while no blank line is buffered, so a head that arrived whole in
    // one read is returned whatever its size.
    if (buffer_.size() > limit) return std::nullopt;
    // Searching again from three bytes before the end finds a terminator split across reads: a
    // buffer of 100 bytes ending "\r\n\r" resumes at 97, where the next "\n" completes it.
    searched = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
    if (!Fill()) return std::nullopt;
  }
}

std::optional<std::string> HttpReader::ReadBytes(std::size_t size) {
  // A size of 0 returns an empty string without reading.
  while (buffer_.size() < size) {
    if (!Fill()) return std::nullopt;
  }
  std::string out = buffer_.substr(0, size);
  buffer_.erase(0, size);
  return out;
}

std::optional<HttpRequest> ParseRequestHead(std::string_view head) {
  HttpRequest request;
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces: "GET /a b HTTP/1.1" is refused here, and "GET  / HTTP/1.1" yields an empty
  // target, refused below.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  if (!IsToken(request.method) || request.target.empty() ||
      !request.version.starts_with("HTTP/1.")) {
    return std::nullopt;
  }

  // Each later CRLF-separated line must be a header field; a head with only a request line leaves
  // headers empty.
  while (lineEnd != std::string_view::npos) {
    std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    line = head.substr(start, lineEnd == std::string_view::npos ? lineEnd : lineEnd - start);
    std::size_t colon = line.find(':');
    // A name must be a token right up to the colon; folded lines are refused.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return std::nullopt;
    // Values lose surrounding spaces and tabs; repeated names are all kept, in order.
    request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  return request;
}

std::optional<std::size_t> ContentLength(const HttpRequest& request) {
  std::optional<std::string> value = request.Header("Content-Length");
  if (!value) return 0;
  std::size_t length = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, length);
  // Digits only: "", " 5", "+5", "5x" and values too large for size_t give nothing.
  if (ec != std::errc() || ptr != end || value->empty()) return std::nullopt;
  return length;
}

std::string FormatResponseHead(int status, std::string_view reason, const HeaderList& headers,
                               std::string_view code) {
  std::string head = "HTTP/1.1 ";
  // code is sent as given in place of the number, while reason still follows it.
  head += code.empty() ? std::to_string(status) : std::string(code);
  head += " ";
  head += reason;
  head += "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  return head;
}
