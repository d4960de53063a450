// Checks of the values from outside that become parts of a request URL: a
// host name from the provider, and path segments such as a connection id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// One path segment that a URL carries unchanged and that cannot reach
// another path: not empty, valid UTF-8, no "/", "?", "#", "%" or "\", no
// control character or white space, and not "." or "..".
bool IsSafePathSegment(std::string_view segment);

// A DNS host name: dot-separated labels of ASCII letters, digits and
// hyphens, 1 to 63 characters each, none starting or ending with a hyphen,
// at most 253 characters in all. No port, user info or trailing dot.
bool IsDnsHostName(std::string_view host);

// The host part of an absolute URL as a URL parser reads it, or nothing when
// the text is not such a URL.
std::optional<std::string> UrlHost(const std::string& url);
