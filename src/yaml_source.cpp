/*
 * Turns the bytes of a YAML file into checked UTF-8. Detect reads up to four leading bytes to pick
 * an encoding and how many byte order mark bytes to skip. A Decoder over the remaining bytes
 * yields one code point per Next call. YamlSourceAsUtf8 stops at the first negative or
 * non-printable one and reports its line and column, and otherwise re-encodes each with
 * AppendUtf8.
 */
#include "yaml_source.h"

#include <cstdint>

#include "text.h"

namespace {

enum class Encoding { kUtf8, kUtf16Be, kUtf16Le, kUtf32Be, kUtf32Le };

struct Detected {
  Encoding encoding = Encoding::kUtf8;
  size_t bom = 0;  // bytes of a byte order mark to skip
};

// YAML's table: a byte order mark, else the pattern of zero bytes around the
// first character, which is ASCII in any YAML file that starts with one.
Detected Detect(std::string_view b) {
  // at gives -1 past the end, so an input shorter than a pattern never matches it; ascii rules out
  // both that -1 and a zero byte.
  auto at = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : -1; };
  auto ascii = [&](size_t i) { return at(i) > 0 && at(i) < 0x80; };
  if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) return {Encoding::kUtf32Be, 4};
  if (at(0) == 0 && at(1) == 0 && at(2) == 0 && ascii(3)) return {Encoding::kUtf32Be, 0};
  // The UTF-32 checks must come before the UTF-16 ones: FF FE 00 00 would also match the UTF-16 LE
  // mark below, and 41 00 00 00 the UTF-16 LE pattern for an ASCII character.
  if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) return {Encoding::kUtf32Le, 4};
  if (ascii(0) && at(1) == 0 && at(2) == 0 && at(3) == 0) return {Encoding::kUtf32Le, 0};
  if (at(0) == 0xFE && at(1) == 0xFF) return {Encoding::kUtf16Be, 2};
  if (at(0) == 0 && ascii(1)) return {Encoding::kUtf16Be, 0};
  if (at(0) == 0xFF && at(1) == 0xFE) return {Encoding::kUtf16Le, 2};
  if (ascii(0) && at(1) == 0) return {Encoding::kUtf16Le, 0};
  // When nothing matches, the input is UTF-8 with no bytes skipped, so a UTF-8 byte order mark
  // reaches the output as U+FEFF, which Printable accepts.
  return {};
}

// c-printable of the YAML grammar.
bool Printable(uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

class Decoder {
 public:
  Decoder(std::string_view bytes, Encoding encoding) : b_(bytes), encoding_(encoding) {}

  bool Done() const { return pos_ >= b_.size(); }

  // The next code point, or -1 for a malformed sequence.
  long Next() {
    switch (encoding_) {
      case Encoding::kUtf8: {
        size_t len = 0;
        long c = DecodeUtf8(b_.substr(pos_), len);
        pos_ += len;
        return c;
      }
      case Encoding::kUtf16Be:
      case Encoding::kUtf16Le: {
        long hi = Unit16();
        if (hi < 0xD800 || hi > 0xDFFF) return hi;
        if (hi > 0xDBFF) return -1;  // a low surrogate first
        long lo = Unit16();
        if (lo < 0xDC00 || lo > 0xDFFF) return -1;
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
      }
      case Encoding::kUtf32Be:
      case Encoding::kUtf32Le: {
        // Truncated moves to the end, so Done turns true and a short tail yields a single -1
        // rather than a partial unit.
        if (b_.size() - pos_ < 4) return Truncated();
        uint32_t c = 0;
        for (int i = 0; i < 4; ++i) {
          // Big-endian puts the first byte in the top eight bits (shift 24), little-endian in the
          // bottom eight.
          int shift = encoding_ == Encoding::kUtf32Be ? 8 * (3 - i) : 8 * i;
          c |= static_cast<uint32_t>(Byte(pos_ + static_cast<size_t>(i))) << shift;
        }
        pos_ += 4;
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
        return static_cast<long>(c);
      }
    }
    return -1;
  }

 private:
  uint32_t Byte(size_t i) const { return static_cast<unsigned char>(b_[i]); }

  long Truncated() {
    pos_ = b_.size();
    return -1;
  }

  long Unit16() {
    if (b_.size() - pos_ < 2) return Truncated();
    uint32_t first = Byte(pos_), second = Byte(pos_ + 1);
    pos_ += 2;
    return encoding_ == Encoding::kUtf16Be ? (first << 8) | second : (second << 8) | first;
  }

  std::string_view b_;
  Encoding encoding_;
  size_t pos_ = 0;
};

}  // namespace

Result<std::string> YamlSourceAsUtf8(std::string_view bytes) {
  const Detected detected = Detect(bytes);
  Decoder decoder(bytes.substr(detected.bom), detected.encoding);
  std::string out;
  out.reserve(bytes.size());
  int line = 1, column = 1;
  long previous = -1;
  while (!decoder.Done()) {
    const long c = decoder.Next();
    // A negative value is tested before the cast, which would turn -1 into 0xFFFFFFFF. Line and
    // column still point at the rejected character, because they advance only after this check.
    if (c < 0 || !Printable(static_cast<uint32_t>(c))) {
      std::string what = c < 0 ? "malformed character encoding"
                               : "a character that YAML does not allow (a control character "
                                 "or a non-character)";
      return Fail("yaml: line " + std::to_string(line) + ", column " + std::to_string(column) +
                  ": " + what);
    }
    // A CR LF pair is one line break.
    if (c == '\n' && previous == '\r') {
      // The CR already advanced the line, so the LF only keeps the column at 1; columns count code
      // points, not bytes.
      column = 1;
    } else if (c == '\n' || c == '\r') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
    previous = c;
    AppendUtf8(out, static_cast<uint32_t>(c));
  }
  return out;
}
