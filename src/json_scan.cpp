#include "json_scan.h"

#include <cstdio>
#include <vector>

#include "text.h"

namespace {

// The offending byte as it reads in a message: 'x', '\n', '\x01'.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    default:
      break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
  return buf;
}

std::string Invalid(unsigned char c, std::string_view context) {
  return "invalid character " + QuoteChar(c) + " " + std::string(context);
}

constexpr std::string_view kEnd = "unexpected end of JSON input";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Scanner {
 public:
  Scanner(std::string_view text, JsonEvents& events) : s_(text), events_(events) {}

  std::optional<std::string> Run();

 private:
  enum class State {
    kValue,       // a value must follow
    kValueOrEnd,  // just after '[': a value or ']'
    kKeyOrEnd,    // just after '{': a key or '}'
    kKey,         // after ',' in an object
    kColon,       // after a key
    kAfterValue,  // after a complete value
  };

  std::optional<std::string> Value();
  std::optional<std::string> String();
  std::optional<std::string> Number();
  std::optional<std::string> Literal(std::string_view word);
  std::optional<std::string> Hex4(unsigned& code);
  void Close();

  bool AtEnd() const { return i_ >= s_.size(); }
  unsigned char Cur() const { return static_cast<unsigned char>(s_[i_]); }

  std::string_view s_;
  JsonEvents& events_;
  size_t i_ = 0;
  std::vector<char> open_;  // '{' or '[' for each open container, innermost last
  State state_ = State::kValue;
  std::string text_;  // the string or key just read, unescaped
};

std::optional<std::string> Scanner::Run() {
  for (;;) {
    while (!AtEnd() && IsSpace(s_[i_])) ++i_;
    if (AtEnd()) {
      if (state_ == State::kAfterValue && open_.empty()) return std::nullopt;
      return std::string(kEnd);
    }
    const char c = s_[i_];
    switch (state_) {
      case State::kValueOrEnd:
        if (c == ']') {
          Close();
          break;
        }
        [[fallthrough]];
      case State::kValue:
        if (auto err = Value()) return err;
        break;
      case State::kKeyOrEnd:
        if (c == '}') {
          Close();
          break;
        }
        [[fallthrough]];
      case State::kKey:
        if (c != '"') return Invalid(Cur(), "looking for beginning of object key string");
        if (auto err = String()) return err;
        events_.Key(text_);
        state_ = State::kColon;
        break;
      case State::kColon:
        if (c != ':') return Invalid(Cur(), "after object key");
        ++i_;
        state_ = State::kValue;
        break;
      case State::kAfterValue:
        if (open_.empty()) return Invalid(Cur(), "after top-level value");
        if (open_.back() == '{') {
          if (c == ',') {
            ++i_;
            state_ = State::kKey;
          } else if (c == '}') {
            Close();
          } else {
            return Invalid(Cur(), "after object key:value pair");
          }
        } else {
          if (c == ',') {
            ++i_;
            state_ = State::kValue;
          } else if (c == ']') {
            Close();
          } else {
            return Invalid(Cur(), "after array element");
          }
        }
        break;
    }
  }
}

// The closing bracket at the cursor, which the state has already matched
// with the innermost open container.
void Scanner::Close() {
  ++i_;
  open_.pop_back();
  state_ = State::kAfterValue;
  events_.End();
}

std::optional<std::string> Scanner::Value() {
  const char c = s_[i_];
  state_ = State::kAfterValue;
  switch (c) {
    case '{':
      ++i_;
      open_.push_back('{');
      state_ = State::kKeyOrEnd;
      events_.BeginObject();
      return std::nullopt;
    case '[':
      ++i_;
      open_.push_back('[');
      state_ = State::kValueOrEnd;
      events_.BeginArray();
      return std::nullopt;
    case '"':
      if (auto err = String()) return err;
      events_.String(text_);
      return std::nullopt;
    case 't':
      if (auto err = Literal("true")) return err;
      events_.Bool(true);
      return std::nullopt;
    case 'f':
      if (auto err = Literal("false")) return err;
      events_.Bool(false);
      return std::nullopt;
    case 'n':
      if (auto err = Literal("null")) return err;
      events_.Null();
      return std::nullopt;
    default:
      if (c != '-' && !IsDigit(c)) return Invalid(Cur(), "looking for beginning of value");
      if (auto err = Number()) return err;
      events_.Number();
      return std::nullopt;
  }
}

std::optional<std::string> Scanner::Hex4(unsigned& code) {
  code = 0;
  for (int k = 0; k < 4; ++k, ++i_) {
    if (AtEnd()) return std::string(kEnd);
    if (!IsHex(s_[i_])) return Invalid(Cur(), "in \\u hexadecimal character escape");
    const char h = s_[i_];
    code = code * 16 + static_cast<unsigned>(IsDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
  }
  return std::nullopt;
}

std::optional<std::string> Scanner::String() {
  ++i_;  // the opening quote
  text_.clear();
  for (;;) {
    if (AtEnd()) return std::string(kEnd);
    const unsigned char c = Cur();
    if (c == '"') {
      ++i_;
      return std::nullopt;
    }
    if (c < 0x20) return Invalid(c, "in string literal");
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
    if (AtEnd()) return std::string(kEnd);
    const char e = s_[i_++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        text_ += e;
        continue;
      case 'b':
        text_ += '\b';
        continue;
      case 'f':
        text_ += '\f';
        continue;
      case 'n':
        text_ += '\n';
        continue;
      case 'r':
        text_ += '\r';
        continue;
      case 't':
        text_ += '\t';
        continue;
      case 'u':
        break;
      default:
        return Invalid(static_cast<unsigned char>(e), "in string escape code");
    }
    unsigned code;
    if (auto err = Hex4(code)) return err;
    if (code >= 0xDC00 && code <= 0xDFFF) return "unpaired surrogate in \\u escape";
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate stands only as the first half of a pair.
      const std::string_view rest = s_.substr(i_);
      if (rest.size() < 2 && std::string_view("\\u").starts_with(rest)) return std::string(kEnd);
      if (!rest.starts_with("\\u")) return "unpaired surrogate in \\u escape";
      i_ += 2;
      unsigned low;
      if (auto err = Hex4(low)) return err;
      if (low < 0xDC00 || low > 0xDFFF) return "unpaired surrogate in \\u escape";
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(text_, code);
  }
}

// Digits are only checked, never converted, so no number is out of range.
std::optional<std::string> Scanner::Number() {
  auto digits = [&]() -> std::optional<std::string> {
    if (AtEnd()) return std::string(kEnd);
    if (!IsDigit(s_[i_])) return Invalid(Cur(), "in numeric literal");
    while (!AtEnd() && IsDigit(s_[i_])) ++i_;
    return std::nullopt;
  };
  if (s_[i_] == '-') ++i_;
  if (!AtEnd() && s_[i_] == '0') {
    ++i_;  // a leading zero stands alone; what follows is checked by the caller
  } else if (auto err = digits()) {
    return err;
  }
  if (!AtEnd() && s_[i_] == '.') {
    ++i_;
    if (auto err = digits()) return err;
  }
  if (!AtEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    ++i_;
    if (!AtEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (auto err = digits()) return err;
  }
  return std::nullopt;
}

std::optional<std::string> Scanner::Literal(std::string_view word) {
  for (size_t k = 0; k < word.size(); ++k, ++i_) {
    if (AtEnd()) return std::string(kEnd);
    if (s_[i_] != word[k]) {
      return Invalid(Cur(), "in literal " + std::string(word) + " (expecting " +
                                QuoteChar(static_cast<unsigned char>(word[k])) + ")");
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ScanJson(std::string_view text, JsonEvents& events) {
  return Scanner(text, events).Run();
}
