#include "yaml_scalar.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "text.h"
#include "yaml_source.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Length of the line break at s[i] (LF, CR LF or CR), or 0.
size_t BreakAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  if (s[i] == '\n') return 1;
  if (s[i] == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  return 0;
}

// From just after a line break: skips the lines that hold only blanks and
// the blanks that start the next line. Returns how many such lines there
// were; `i` is left on the next line's first other character.
size_t SkipEmptyLines(std::string_view s, size_t& i) {
  size_t empty = 0;
  for (;;) {
    size_t j = i;
    while (j < s.size() && IsBlank(s[j])) ++j;
    const size_t br = BreakAt(s, j);
    if (br == 0) {
      i = j;
      return empty;
    }
    ++empty;
    i = j + br;
  }
}

enum class Quotes { kNone, kSingle, kDouble };

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The escape after a backslash at s[i]; sets `length` to the characters it
// used after the backslash. Fails on an escape YAML does not define.
std::optional<uint32_t> Escape(std::string_view s, size_t i, size_t& length) {
  length = 1;
  if (i >= s.size()) return std::nullopt;
  switch (s[i]) {
    case '0':
      return 0x00;
    case 'a':
      return 0x07;
    case 'b':
      return 0x08;
    case 't':
    case '\t':
      return 0x09;
    case 'n':
      return 0x0A;
    case 'v':
      return 0x0B;
    case 'f':
      return 0x0C;
    case 'r':
      return 0x0D;
    case 'e':
      return 0x1B;
    case ' ':
      return 0x20;
    case '"':
      return 0x22;
    case '/':
      return 0x2F;
    case '\\':
      return 0x5C;
    case 'N':
      return 0x85;
    case '_':
      return 0xA0;
    case 'L':
      return 0x2028;
    case 'P':
      return 0x2029;
    default:
      break;
  }
  const size_t digits = s[i] == 'x' ? 2 : s[i] == 'u' ? 4 : s[i] == 'U' ? 8 : 0;
  if (digits == 0 || s.size() - i - 1 < digits) return std::nullopt;
  uint32_t c = 0;
  for (size_t k = 1; k <= digits; ++k) {
    const int v = HexValue(s[i + k]);
    if (v < 0) return std::nullopt;
    c = c * 16 + static_cast<uint32_t>(v);
  }
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  length = 1 + digits;
  return c;
}

// Flow scalars fold alike: blanks around a line break go, a single break
// becomes a blank, and each line of only blanks after it a line feed.
Result<std::string> DecodeFlow(std::string_view s, Quotes quotes) {
  std::string out;
  size_t trailing = 0;  // blanks as written at the end of `out`, dropped at a fold
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (const size_t br = BreakAt(s, i)) {
      out.resize(out.size() - trailing);
      trailing = 0;
      i += br;
      const size_t empty = SkipEmptyLines(s, i);
      out.append(empty == 0 ? 1 : empty, empty == 0 ? ' ' : '\n');
      continue;
    }
    if (IsBlank(c)) {
      out += c;
      ++trailing;
      ++i;
      continue;
    }
    trailing = 0;
    if (quotes == Quotes::kSingle && c == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
      out += '\'';
      i += 2;
      continue;
    }
    if (quotes == Quotes::kDouble && c == '\\') {
      if (const size_t br = BreakAt(s, i + 1)) {
        // An escaped line break joins the lines: the blanks before it stay,
        // the next line's indentation goes, lines between give line feeds.
        i += 1 + br;
        out.append(SkipEmptyLines(s, i), '\n');
        continue;
      }
      size_t length = 0;
      std::optional<uint32_t> escaped = Escape(s, i + 1, length);
      if (!escaped) return Fail("invalid escape in double-quoted string");
      AppendUtf8(out, *escaped);
      i += 1 + length;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

std::string DecodePlainScalar(std::string_view raw) { return *DecodeFlow(raw, Quotes::kNone); }

std::string DecodeSingleQuoted(std::string_view raw) { return *DecodeFlow(raw, Quotes::kSingle); }

Result<std::string> DecodeDoubleQuoted(std::string_view raw) {
  return DecodeFlow(raw, Quotes::kDouble);
}

std::optional<BlockHeader> ParseBlockHeader(std::string_view text) {
  if (text.empty() || (text[0] != '|' && text[0] != '>')) return std::nullopt;
  BlockHeader header;
  header.folded = text[0] == '>';
  size_t i = 1;
  for (; i < text.size() && i <= 2; ++i) {
    const char c = text[i];
    if (c >= '1' && c <= '9' && header.indentation == 0) {
      header.indentation = c - '0';
    } else if ((c == '-' || c == '+') && header.chomping == 0) {
      header.chomping = c;
    } else {
      break;
    }
  }
  if (i < text.size() && !IsBlank(text[i]) && BreakAt(text, i) == 0) return std::nullopt;
  return header;
}

Result<std::string> DecodeBlockScalar(std::string_view raw, const BlockHeader& header, int parent,
                                      bool atEnd) {
  struct Line {
    std::string_view text;
    bool broken = false;  // ends with a line break (or the input)
    bool empty = false;   // blanks only, no deeper than the content
    std::string_view content;
  };
  std::vector<Line> lines;
  for (size_t i = 0; i < raw.size();) {
    size_t end = i;
    while (end < raw.size() && BreakAt(raw, end) == 0) ++end;
    const size_t br = BreakAt(raw, end);
    Line line;
    line.text = raw.substr(i, end - i);
    line.broken = br != 0 || (atEnd && end > i);
    lines.push_back(line);
    i = end + br;
  }
  auto spaces = [](std::string_view l) {
    const size_t n = l.find_first_not_of(' ');
    return n == std::string_view::npos ? l.size() : n;
  };

  // The content's indentation: given by the header, relative to the
  // collection; else that of the first line with more than spaces, which
  // must be deeper than the collection.
  const size_t least = static_cast<size_t>(std::max(parent + 1, 0));
  size_t indent = least;
  if (header.indentation > 0) {
    indent = static_cast<size_t>(std::max(parent + header.indentation, 0));
  } else {
    for (const Line& l : lines) {
      if (spaces(l.text) == l.text.size()) {
        indent = std::max(indent, l.text.size());
      } else {
        if (spaces(l.text) >= least) indent = spaces(l.text);
        break;
      }
    }
  }
  int lastText = -1;
  for (size_t k = 0; k < lines.size(); ++k) {
    Line& l = lines[k];
    if (spaces(l.text) == l.text.size() && l.text.size() <= indent) {
      l.empty = true;
      continue;
    }
    if (spaces(l.text) < indent) {
      // A comment less indented than the content follows the scalar.
      if (l.text[spaces(l.text)] != '#') {
        return Fail("block scalar line indented less than its content");
      }
      lines.resize(k);
      break;
    }
    l.content = l.text.substr(indent);
    lastText = static_cast<int>(k);
  }

  std::string out;
  size_t breaksAfter = 0;  // line breaks after the last line of text
  if (lastText < 0) {
    for (const Line& l : lines) breaksAfter += l.broken ? 1 : 0;
  } else {
    const auto last = static_cast<size_t>(lastText);
    // More-indented lines of a folded scalar keep their line breaks.
    auto spaced = [](const Line& l) { return !l.content.empty() && IsBlank(l.content[0]); };
    size_t previous = 0;
    bool first = true;
    for (size_t k = 0; k <= last; ++k) {
      const Line& l = lines[k];
      if (l.empty) {
        if (first) out += '\n';
        continue;
      }
      if (!first) {
        const size_t empty = k - previous - 1;
        if (!header.folded || spaced(lines[previous]) || spaced(l)) {
          out.append(empty + 1, '\n');
        } else {
          out.append(empty == 0 ? 1 : empty, empty == 0 ? ' ' : '\n');
        }
      }
      out += l.content;
      previous = k;
      first = false;
    }
    for (size_t k = last; k < lines.size(); ++k) breaksAfter += lines[k].broken ? 1 : 0;
  }
  if (header.chomping == '+') {
    out.append(breaksAfter, '\n');
  } else if (header.chomping == 0 && lastText >= 0 && breaksAfter > 0) {
    out += '\n';
  }
  return out;
}
