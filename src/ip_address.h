// Recognising a bare IP address in text: the only form the provider may give
// for addresses that end up in the WireGuard file and in PostUp commands.
#pragma once

#include <string_view>

// Strict dotted-decimal IPv4 (four fields 0-255, no leading zeros) or RFC 4291
// IPv6 ("::" compression and a dotted IPv4 tail allowed). A zone, prefix
// length, brackets, port or surrounding white space make the text invalid.
bool IsPlainIpAddress(std::string_view text);
