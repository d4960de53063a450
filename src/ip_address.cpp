#include "ip_address.h"

#include <arpa/inet.h>

#include <string>

// The C library's parser is already this strict: no leading zeros in IPv4,
// one to four hex digits per IPv6 group, and "::" for at least one group.
bool IsPlainIpAddress(std::string_view text) {
  // It reads a C string, so a NUL inside the text would cut it short.
  if (text.find('\0') != std::string_view::npos) return false;
  std::string s(text);
  unsigned char address[16];
  return inet_pton(AF_INET, s.c_str(), address) == 1 ||
         inet_pton(AF_INET6, s.c_str(), address) == 1;
}
