/*
 * Converts between bytes and standard Base64 text with "=" padding. The encoder packs each three
 * bytes into 24 bits and writes four alphabet characters, then pads a last group of one or two
 * bytes. The decoder maps characters to six-bit values through a 256-entry table built at compile
 * time. It collects four values per round, skips CR and LF, and ends at padding. Failures report
 * the byte offset in the input where decoding stopped.
 */
#include "base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// Every byte outside the alphabet, including "=", CR and LF, maps to kInvalid; the decoder handles
// those three by hand.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

ErrorValue IllegalAt(size_t offset) {
  return ErrorValue("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> data) {
  std::string out;
  // Every started group of three bytes yields four characters; for example, 4 bytes give (4+2)/3*4
  // = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // For "f" (0x66), v >> 18 is 25 ('Z') and (v >> 12) & 63 is 32 ('g'), giving "Zg==".
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<uint8_t>> Base64Decode(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  size_t pos = 0;
  auto skipLineBreaks = [&] {
    while (pos < text.size() && IsLineBreak(text[pos])) ++pos;
  };

  // One group of four characters per round.
  while (pos < text.size()) {
    uint8_t sextets[4] = {};
    int count = 0;  // characters of the alphabet in this group
    bool padded = false;
    while (count < 4) {
      // A group cut short is reported at its first character. For example, the first 43 characters
      // of a key leave three in the last group, so the offset is 43 - 3 = 40.
      if (pos == text.size()) {
        if (count == 0) return out;  // only line breaks were left
        // A group cut short: padding is required.
        return Fail(IllegalAt(pos - count));
      }
      char c = text[pos++];
      uint8_t v = kDecode[static_cast<uint8_t>(c)];
      if (v != kInvalid) {
        sextets[count++] = v;
        continue;
      }
      if (IsLineBreak(c)) continue;
      // Padding before the second character of a group is illegal at its own offset; "Z===" fails
      // at 1.
      if (c != '=' || count < 2) return Fail(IllegalAt(pos - 1));

      // Padding: "==" after two characters, "=" after three, and nothing
      // but line breaks after it.
      if (count == 2) {
        skipLineBreaks();
        // "Zg=" runs out where the second "=" belongs, so the offset is the text length, 3.
        if (pos == text.size()) return Fail(IllegalAt(text.size()));
        if (text[pos] != '=') return Fail(IllegalAt(pos - 1));
        ++pos;
      }
      skipLineBreaks();
      // Any character after the padding other than CR or LF fails at that character; for
      // "Zg==Zg==" that is 4.
      if (pos < text.size()) return Fail(IllegalAt(pos));
      padded = true;
      break;
    }

    // Only whole bytes are emitted, and leftover low bits are dropped without a check: two
    // characters give one byte and three give two.
    uint32_t v = uint32_t{sextets[0]} << 18 | uint32_t{sextets[1]} << 12 |
                 uint32_t{sextets[2]} << 6 | sextets[3];
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (count >= 3) out.push_back(static_cast<uint8_t>(v >> 8));
    if (count == 4) out.push_back(static_cast<uint8_t>(v));
    if (padded) break;
  }
  return out;
}
