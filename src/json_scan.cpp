#include "json_scan.h"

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
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
  return buf;
}

std::string invalid(unsigned char c, std::string_view context) {
  return "invalid character " + quoteChar(c) + " " + std::string(context);
}

constexpr std::string_view kEnd = "unexpected end of JSON input";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void appendUtf8(std::string& out, unsigned code) {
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

class Scanner {
 public:
  Scanner(std::string_view text, JsonEvents& events) : s_(text), events_(events) {}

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
  void close();

  bool atEnd() const { return i_ >= s_.size(); }
  unsigned char cur() const { return static_cast<unsigned char>(s_[i_]); }

  std::string_view s_;
  JsonEvents& events_;
  size_t i_ = 0;
  std::vector<char> open_;  // '{' or '[' for each open container, innermost last
  State state_ = State::Value;
  std::string text_;  // the string or key just read, unescaped
};

std::optional<std::string> Scanner::run() {
  for (;;) {
    while (!atEnd() && isSpace(s_[i_])) ++i_;
    if (atEnd()) {
      if (state_ == State::AfterValue && open_.empty()) return std::nullopt;
      return std::string(kEnd);
    }
    const char c = s_[i_];
    switch (state_) {
      case State::ValueOrEnd:
        if (c == ']') {
          close();
          break;
        }
        [[fallthrough]];
      case State::Value:
        if (auto err = value()) return err;
        break;
      case State::KeyOrEnd:
        if (c == '}') {
          close();
          break;
        }
        [[fallthrough]];
      case State::Key:
        if (c != '"') return invalid(cur(), "looking for beginning of object key string");
        if (auto err = string()) return err;
        events_.Key(text_);
        state_ = State::Colon;
        break;
      case State::Colon:
        if (c != ':') return invalid(cur(), "after object key");
        ++i_;
        state_ = State::Value;
        break;
      case State::AfterValue:
        if (open_.empty()) return invalid(cur(), "after top-level value");
        if (open_.back() == '{') {
          if (c == ',') {
            ++i_;
            state_ = State::Key;
          } else if (c == '}') {
            close();
          } else {
            return invalid(cur(), "after object key:value pair");
          }
        } else {
          if (c == ',') {
            ++i_;
            state_ = State::Value;
          } else if (c == ']') {
            close();
          } else {
            return invalid(cur(), "after array element");
          }
        }
        break;
    }
  }
}

// The closing bracket at the cursor, which the state has already matched
// with the innermost open container.
void Scanner::close() {
  ++i_;
  open_.pop_back();
  state_ = State::AfterValue;
  events_.End();
}

std::optional<std::string> Scanner::value() {
  const char c = s_[i_];
  state_ = State::AfterValue;
  switch (c) {
    case '{':
      ++i_;
      open_.push_back('{');
      state_ = State::KeyOrEnd;
      events_.BeginObject();
      return std::nullopt;
    case '[':
      ++i_;
      open_.push_back('[');
      state_ = State::ValueOrEnd;
      events_.BeginArray();
      return std::nullopt;
    case '"':
      if (auto err = string()) return err;
      events_.String(text_);
      return std::nullopt;
    case 't':
      if (auto err = literal("true")) return err;
      events_.Bool(true);
      return std::nullopt;
    case 'f':
      if (auto err = literal("false")) return err;
      events_.Bool(false);
      return std::nullopt;
    case 'n':
      if (auto err = literal("null")) return err;
      events_.Null();
      return std::nullopt;
    default:
      if (c != '-' && !isDigit(c)) return invalid(cur(), "looking for beginning of value");
      if (auto err = number()) return err;
      events_.Number();
      return std::nullopt;
  }
}

std::optional<std::string> Scanner::hex4(unsigned& code) {
  code = 0;
  for (int k = 0; k < 4; ++k, ++i_) {
    if (atEnd()) return std::string(kEnd);
    if (!isHex(s_[i_])) return invalid(cur(), "in \\u hexadecimal character escape");
    const char h = s_[i_];
    code = code * 16 + static_cast<unsigned>(isDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
  }
  return std::nullopt;
}

std::optional<std::string> Scanner::string() {
  ++i_;  // the opening quote
  text_.clear();
  for (;;) {
    if (atEnd()) return std::string(kEnd);
    const unsigned char c = cur();
    if (c == '"') {
      ++i_;
      return std::nullopt;
    }
    if (c < 0x20) return invalid(c, "in string literal");
    if (c >= 0x80) {
      size_t len;
      if (DecodeUtf8(s_.substr(i_), len) < 0) return "invalid UTF-8 in string literal";
      text_.append(s_.substr(i_, len));
      i_ += len;
      continue;
    }
    ++i_;
    if (c != '\\') {
      text_ += static_cast<char>(c);
      continue;
    }
    if (atEnd()) return std::string(kEnd);
    const char e = s_[i_++];
    switch (e) {
      case '"':
      case '\\':
      case '/': text_ += e; continue;
      case 'b': text_ += '\b'; continue;
      case 'f': text_ += '\f'; continue;
      case 'n': text_ += '\n'; continue;
      case 'r': text_ += '\r'; continue;
      case 't': text_ += '\t'; continue;
      case 'u': break;
      default: return invalid(static_cast<unsigned char>(e), "in string escape code");
    }
    unsigned code;
    if (auto err = hex4(code)) return err;
    if (code >= 0xDC00 && code <= 0xDFFF) return "unpaired surrogate in \\u escape";
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate stands only as the first half of a pair.
      const std::string_view rest = s_.substr(i_);
      if (rest.size() < 2 && std::string_view("\\u").starts_with(rest)) return std::string(kEnd);
      if (!rest.starts_with("\\u")) return "unpaired surrogate in \\u escape";
      i_ += 2;
      unsigned low;
      if (auto err = hex4(low)) return err;
      if (low < 0xDC00 || low > 0xDFFF) return "unpaired surrogate in \\u escape";
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(text_, code);
  }
}

// Digits are only checked, never converted, so no number is out of range.
std::optional<std::string> Scanner::number() {
  auto digits = [&]() -> std::optional<std::string> {
    if (atEnd()) return std::string(kEnd);
    if (!isDigit(s_[i_])) return invalid(cur(), "in numeric literal");
    while (!atEnd() && isDigit(s_[i_])) ++i_;
    return std::nullopt;
  };
  if (s_[i_] == '-') ++i_;
  if (!atEnd() && s_[i_] == '0') {
    ++i_;  // a leading zero stands alone; what follows is checked by the caller
  } else if (auto err = digits()) {
    return err;
  }
  if (!atEnd() && s_[i_] == '.') {
    ++i_;
    if (auto err = digits()) return err;
  }
  if (!atEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (!atEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (auto err = digits()) return err;
  }
  return std::nullopt;
}

std::optional<std::string> Scanner::literal(std::string_view word) {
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

std::optional<std::string> ScanJson(std::string_view text, JsonEvents& events) {
  return Scanner(text, events).run();
}
