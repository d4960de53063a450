/*
 * Quote and EscapeControls walk the text one code point at a time with DecodeUtf8, copying a code
 * point's bytes when it may be shown and appending an escape otherwise. A failed decode reports a
 * length of 1, so a bad byte is escaped as \xNN and the walk resumes at the next byte;
 * CodePointCount uses the same length, so each bad byte counts once. The case helpers fold and
 * compare only the bytes A–Z and a–z.
 */
#include "text.h"

#include <algorithm>
#include <cstdio>

// Example: C3 A9 has the C0 prefix, so one continuation follows and cp becomes (0x03 << 6) | 0x29
// = 0xE9; the overlong C0 80 decodes to 0, below min 0x80, and fails.
long DecodeUtf8(std::string_view s, size_t& length) {
  // Set first so that every failing return leaves a length of 1.
  length = 1;
  if (s.empty()) return -1;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  int need;
  long cp;
  long min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte (80–BF) or F8–FF cannot start a sequence.
    return -1;
  }
  if (s.size() < static_cast<size_t>(need) + 1) return -1;
  for (int i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF such as F4 90 80 80, and UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  length = static_cast<size_t>(need) + 1;
  return cp;
}

// Does no range check; the byte count follows the value, e.g. 0x20AC gives E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

namespace {

// Code points that are shown as they are inside a quoted text. Controls,
// format characters, separators and non-ASCII spaces are escaped.
bool Printable(long cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  // Spaces other than the ASCII blank would be invisible in a message.
  if (cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
      cp == 0x205F || cp == 0x3000) {
    return false;
  }
  if (cp >= 0x200B && cp <= 0x200F) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
  return true;
}

}  // namespace

namespace {

// Appends the escape for one code point that is not shown as it is.
void AppendEscape(std::string& out, long cp) {
  char buf[24];
  switch (cp) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (cp < 0x80) {
    std::snprintf(buf, sizeof buf, "\\x%02lx", cp);
  } else if (cp < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04lx", cp);
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08lx", cp);
  }
  out += buf;
}

// The unsigned cast keeps a high byte such as 0xFF from printing as a sign-extended negative.
void AppendInvalidByte(std::string& out, char byte) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(byte));
  out += buf;
}

// Narrower than Printable: no-break space and U+2028 are not controls here, so EscapeControls lets
// them through.
bool IsControl(long cp) { return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    size_t len;
    long cp = DecodeUtf8(text, len);
    if (cp < 0) {
      AppendInvalidByte(out, text[0]);
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (Printable(cp)) {
      out.append(text.substr(0, len));
    } else {
      AppendEscape(out, cp);
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t len;
    long cp = DecodeUtf8(text, len);
    if (cp < 0) {
      AppendInvalidByte(out, text[0]);
    } else if (IsControl(cp) && !(keepLineFeeds && cp == '\n')) {
      AppendEscape(out, cp);
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

size_t CodePointCount(std::string_view text) {
  size_t count = 0;
  while (!text.empty()) {
    size_t len;
    DecodeUtf8(text, len);
    text.remove_prefix(len);
    ++count;
  }
  return count;
}

// Example: "Zürich" is 7 bytes but 6 code points, so width 8 adds two blanks.
std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  size_t n = CodePointCount(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Differing lengths can never match, since folding keeps each byte in place.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Exact, case-sensitive match with no trimming; value is left untouched when the text is none of
// the words.
bool ParseBoolWord(std::string_view text, bool& value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    value = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    value = false;
    return true;
  }
  return false;
}
