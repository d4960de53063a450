/*
 * Finds headers by name in any letter case and returns the first match. It also cuts the target
 * down to its path and the Host value to a lower-case name without its port.
 */
#include "messages.h"

std::optional<std::string> HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

std::string HttpRequest::Host() const {
  std::string value = Header("Host").value_or("");
  return AsciiLower(value.substr(0, value.rfind(':')));
}
