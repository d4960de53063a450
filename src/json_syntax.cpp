/*
 * Checks that a text is exactly one JSON value by reading it once, left to right, with a Scanner
 * whose state_ names what may come next and whose open_ stack records the containers still open.
 * run skips white space and then acts on state_. value, string, number and literal each consume
 * one token starting at i_, leave i_ just past it, and set state_ for the next step. The first
 * error stops the scan and is returned as a message built by invalid or as kEnd.
 */
#include "json_syntax.h"

#include <cstdio>
#include <vector>

#include "text.h"

namespace {

// The offending byte as it reads in a message: 'x', '\n', '\x01'.
std::string quoteChar(unsigned char c) {
  switch (c) {
    case '\'': return "'\\''";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    default: break;
  }
  // Printable ASCII is shown as it is; 0x7F, other controls and bytes from 0x80 fall through to
  // hex.
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char buf[8];
  // Two lowercase hex digits: 0xC3 gives '\xc3', seven characters plus the NUL, which fills buf[8]
  // exactly.
  std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
  return buf;
}

// Joins the quoted byte and the place in the grammar, e.g. "invalid character ']' after object
// key".
std::string invalid(unsigned char c, std::string_view context) {
  return "invalid character " + quoteChar(c) + " " + std::string(context);
}

// Returned whenever the text runs out before a value, string, escape or container is complete, so
// both "" and "[1" give this message.
constexpr std::string_view kEnd = "unexpected end of JSON input";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Nesting is kept in open_ instead of in recursive calls, so each token or bracket takes one turn
// of the loop in run.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  std::optional<std::string> run();

 private:
  enum class State {
    Value,        // a value must follow
    ValueOrEnd,   // just after '[': a value or ']'
    KeyOrEnd,     // just after '{': a key or '}'
    Key,          // after ',' in an object
    Colon,        // after a key
    AfterValue,   // after a complete value
  };

  std::optional<std::string> value();
  std::optional<std::string> string();
  std::optional<std::string> number();
  std::optional<std::string> literal(std::string_view word);
  std::optional<std::string> hex4(unsigned& code);

  // cur reads s_[i_] without a bound check; every caller tests atEnd first.
  bool atEnd() const { return i_ >= s_.size(); }
  unsigned char cur() const { return static_cast<unsigned char>(s_[i_]); }

  std::string_view s_;
  size_t i_ = 0;
  std::vector<char> open_;  // '{' or '[' for each open container, innermost last
  // Starts at Value because the text must hold one value.
  State state_ = State::Value;
};

std::optional<std::string> Scanner::run() {
  for (;;) {
    while (!atEnd() && isSpace(s_[i_])) ++i_;
    if (atEnd()) {
      // Success needs a complete value and no open container; "" and "[1" both end here with kEnd.
      if (state_ == State::AfterValue && open_.empty()) return std::nullopt;
      return std::string(kEnd);
    }
    const char c = s_[i_];
    switch (state_) {
      // Only right after '[' may ']' close the array; after a comma the state is Value, so "[1,]"
      // reaches value() with ']' and fails there.
      case State::ValueOrEnd:
        if (c == ']') {
          ++i_;
          open_.pop_back();
          state_ = State::AfterValue;
          break;
        }
        [[fallthrough]];
      case State::Value:
        if (auto err = value()) return err;
        break;
      case State::KeyOrEnd:
        if (c == '}') {
          ++i_;
          open_.pop_back();
          state_ = State::AfterValue;
          break;
        }
        [[fallthrough]];
      case State::Key:
        // A key must be a string, so "{,}" and "{1:2}" fail here before string() runs.
        if (c != '"') return invalid(cur(), "looking for beginning of object key string");
        if (auto err = string()) return err;
        state_ = State::Colon;
        break;
      case State::Colon:
        if (c != ':') return invalid(cur(), "after object key");
        ++i_;
        state_ = State::Value;
        break;
      case State::AfterValue:
        // A second value at top level, as in "1 2", fails here on '2'.
        if (open_.empty()) return invalid(cur(), "after top-level value");
        if (open_.back() == '{') {
          if (c == ',') {
            state_ = State::Key;
          } else if (c == '}') {
            open_.pop_back();
          } else {
            return invalid(cur(), "after object key:value pair");
          }
        } else {
          if (c == ',') {
            state_ = State::Value;
          } else if (c == ']') {
            open_.pop_back();
          } else {
            return invalid(cur(), "after array element");
          }
        }
        // This one increment consumes the ',' or closing bracket for each branch that did not
        // return.
        ++i_;
        break;
    }
  }
}

std::optional<std::string> Scanner::value() {
  const char c = s_[i_];
  // Scalars leave AfterValue set; the two container cases overwrite it.
  state_ = State::AfterValue;
  switch (c) {
    case '{':
      ++i_;
      open_.push_back('{');
      state_ = State::KeyOrEnd;
      return std::nullopt;
    case '[':
      ++i_;
      open_.push_back('[');
      state_ = State::ValueOrEnd;
      return std::nullopt;
    case '"': return string();
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default:
      if (c == '-' || isDigit(c)) return number();
      return invalid(cur(), "looking for beginning of value");
  }
}

std::optional<std::string> Scanner::hex4(unsigned& code) {
  code = 0;
  for (int k = 0; k < 4; ++k, ++i_) {
    if (atEnd()) return std::string(kEnd);
    if (!isHex(s_[i_])) return invalid(cur(), "in \\u hexadecimal character escape");
    const char h = s_[i_];
    // (h | 0x20) folds 'A'..'F' to lower case, so 'F' gives 'f' - 'a' + 10 = 15, and "00e9" adds
    // up to 0xE9.
    code = code * 16 + static_cast<unsigned>(isDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
  }
  return std::nullopt;
}

std::optional<std::string> Scanner::string() {
  ++i_;  // the opening quote
  for (;;) {
    if (atEnd()) return std::string(kEnd);
    const unsigned char c = cur();
    if (c == '"') {
      ++i_;
      return std::nullopt;
    }
    // Raw bytes below 0x20, tab and newline included, must be written as escapes inside a string.
    if (c < 0x20) return invalid(c, "in string literal");
    if (c >= 0x80) {
      size_t len;
      // A byte from 0x80 starts a multi-byte sequence, which is skipped by the len DecodeUtf8
      // reports.
      if (DecodeUtf8(s_.substr(i_), len) < 0) return "invalid UTF-8 in string literal";
      i_ += len;
      continue;
    }
    ++i_;
    if (c != '\\') continue;
    if (atEnd()) return std::string(kEnd);
    const char e = s_[i_++];
    if (e != 'u') {
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return invalid(static_cast<unsigned char>(e), "in string escape code");
      }
      continue;
    }
    unsigned code;
    if (auto err = hex4(code)) return err;
    // A low surrogate with no high surrogate before it is rejected at once.
    if (code >= 0xDC00 && code <= 0xDFFF) return "unpaired surrogate in \\u escape";
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate stands only as the first half of a pair.
      const std::string_view rest = s_.substr(i_);
      if (rest.size() < 2 && std::string_view("\\u").starts_with(rest)) return std::string(kEnd);
      if (!rest.starts_with("\\u")) return "unpaired surrogate in \\u escape";
      i_ += 2;
      if (auto err = hex4(code)) return err;
      if (code < 0xDC00 || code > 0xDFFF) return "unpaired surrogate in \\u escape";
    }
  }
}

std::optional<std::string> Scanner::number() {
  auto digits = [&]() -> std::optional<std::string> {
    if (atEnd()) return std::string(kEnd);
    if (!isDigit(s_[i_])) return invalid(cur(), "in numeric literal");
    while (!atEnd() && isDigit(s_[i_])) ++i_;
    return std::nullopt;
  };
  // A lone "-" ends with kEnd through digits(); "-x" fails on 'x'.
  if (s_[i_] == '-') ++i_;
  if (!atEnd() && s_[i_] == '0') {
    ++i_;  // a leading zero stands alone; what follows is checked by the caller
  } else if (auto err = digits()) {
    return err;
  }
  // A fraction needs at least one digit: "1." gives kEnd and "1.e5" fails on 'e'.
  if (!atEnd() && s_[i_] == '.') {
    ++i_;
    if (auto err = digits()) return err;
  }
  if (!atEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    // The exponent sign is optional but a digit is not, so "1e+" gives kEnd.
    if (!atEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (auto err = digits()) return err;
  }
  return std::nullopt;
}

std::optional<std::string> Scanner::literal(std::string_view word) {
  // value() chose the word by its first letter, so k = 0 always matches; "tru" gives kEnd and
  // "trUe" fails on 'U' (expecting 'u').
  for (size_t k = 0; k < word.size(); ++k, ++i_) {
    if (atEnd()) return std::string(kEnd);
    if (s_[i_] != word[k]) {
      return invalid(cur(), "in literal " + std::string(word) + " (expecting " +
                                quoteChar(static_cast<unsigned char>(word[k])) + ")");
    }
  }
  return std::nullopt;
}

}  // namespace

// Each call builds a fresh Scanner, so calls share no state.
std::optional<std::string> CheckJsonSyntax(std::string_view text) { return Scanner(text).run(); }
