/*
 * Checks outside text before it becomes part of a request URL, and reads a URL's host through
 * libcurl's URL API. IsSafePathSegment decodes the segment as UTF-8 and refuses at the first bad
 * code point; IsDnsHostName checks bytes label by label; UrlHost holds the CURLU handle in a
 * unique_ptr so it is freed on every return.
 */
#include "url_parts.h"

#include <curl/curl.h>

#include <memory>

#include "text.h"

namespace {

bool IsSpaceOrControl(long cp) {
  // Counts the ASCII blank itself and no-break space 0xA0, which sits just after the C1 range.
  if (cp <= 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0xA0)) return true;
  return cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool IsLabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool IsSafePathSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (std::string_view rest = segment; !rest.empty();) {
    size_t length;
    const long cp = DecodeUtf8(rest, length);
    if (cp < 0 || IsSpaceOrControl(cp)) return false;
    // "%" is refused so an encoded form such as %2f cannot turn into a slash when decoded.
    if (cp == '/' || cp == '?' || cp == '#' || cp == '%' || cp == '\\') return false;
    rest.remove_prefix(length);
  }
  return true;
}

bool IsDnsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (;;) {
    const size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    // An empty label catches a leading, doubled or trailing dot.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      if (!IsLabelChar(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

std::optional<std::string> UrlHost(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  // Copied before curl_free releases the parser's buffer.
  std::string text = host;
  curl_free(host);
  return text;
}
