#include "ip_address.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsIpv4(std::string_view s) {
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    size_t digits = 0;
    int value = 0;
    while (digits < s.size() && IsDigit(s[digits]) && digits < 3) {
      value = value * 10 + (s[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && s[0] == '0') return false;  // would read as octal elsewhere
    s.remove_prefix(digits);
  }
  return s.empty();
}

bool IsIpv6(std::string_view s) {
  int groups = 0;  // 16-bit groups seen, an IPv4 tail counting as two
  bool compressed = false;
  if (s.starts_with("::")) {
    compressed = true;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    size_t digits = 0;
    while (digits < s.size() && HexValue(s[digits]) >= 0) ++digits;
    if (digits < s.size() && s[digits] == '.') {
      // A dotted IPv4 tail ends the address and takes the last 32 bits.
      if (!IsIpv4(s)) return false;
      groups += 2;
      s = {};
      break;
    }
    if (digits == 0 || digits > 4) return false;
    ++groups;
    s.remove_prefix(digits);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (compressed) return false;
      compressed = true;
      s.remove_prefix(1);
    }
    if (groups > 8) return false;
  }
  // "::" stands for at least one group of zeros.
  return compressed ? groups < 8 : groups == 8;
}

}  // namespace

bool IsPlainIpAddress(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return IsIpv6(text);
  return IsIpv4(text);
}
