// Small text helpers the standard library lacks: double-quoted escaping of
// values in messages, escaping of outside text for the terminal, UTF-8
// code-point handling for column padding, ASCII case folding for keys, names
// and schemes, and the boolean words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The text in double quotes with backslash escapes for quotes, backslashes
// and non-printable characters (\n, \t, \x00, \u00a0 ...); invalid UTF-8
// bytes come out as \xNN.
std::string Quote(std::string_view text);

// The text as it may reach a terminal: C0 controls, DEL and C1 controls
// escaped as Quote escapes them (\x1b, \u009b), and invalid UTF-8 bytes as
// \xNN; nothing else changes and no quotes are added. With keepLineFeeds,
// line feeds stay (a multi-line body), every other control is escaped.
std::string EscapeControls(std::string_view text, bool keepLineFeeds = false);

// Number of code points in UTF-8 text (each invalid byte counts as one).
size_t CodePointCount(std::string_view text);

// The text followed by blanks up to `width` code points; longer text is
// returned whole.
std::string PadRight(std::string_view text, size_t width);

// Decodes one UTF-8 code point at the start of text. Returns the code point
// and sets `length` to the bytes it used; an invalid sequence gives -1 and a
// length of 1.
long DecodeUtf8(std::string_view text, size_t& length);

// Appends a code point (at most U+10FFFF, no surrogate) as UTF-8.
void AppendUtf8(std::string& out, uint32_t code);

// ASCII letters in lower case (or upper case), every other byte as it is.
// Keys and protocol names fold this way whatever the locale says.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// Whether the texts are equal when ASCII letters are compared without regard
// to case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The boolean words options and configuration values accept: 1, t, T, TRUE,
// true, True and their false counterparts. Returns false when the text is
// none of them.
bool ParseBoolWord(std::string_view text, bool& value);

// True when the text contains the substring.
inline bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
