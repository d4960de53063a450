#include "config_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "text.h"

namespace {

// Bounds that keep a hostile or broken file from exhausting the stack, the
// memory or the time of a run. No real configuration comes near them.
constexpr size_t kMaxFileSize = 4 << 20;
constexpr int kMaxDepth = 256;               // nested collections, and key parts
constexpr size_t kMaxCopiedNodes = 200'000;  // nodes copied for anchors and aliases

bool IsDigitIn(char c, int base) {
  int d;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  } else {
    return false;
  }
  return d < base;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// An integer in decimal text, or nothing when the scalar is not an integer
// that fits 64 bits (signed when negative, unsigned otherwise).
std::optional<std::string> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
    s.remove_prefix(1);
  }
  // Digits, with underscores allowed only between digits.
  if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c == '_') continue;
    if (!IsDigitIn(c, base)) return std::nullopt;
    auto d = static_cast<std::uint64_t>(DigitValue(c));
    if (magnitude > (kMax - d) / static_cast<std::uint64_t>(base)) return std::nullopt;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + d;
  }
  if (negative && magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
  std::string digits = std::to_string(magnitude);
  return negative && magnitude != 0 ? "-" + digits : digits;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool LooksLikeFloat(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

YamlValue Scalar(YamlValue::Kind kind) {
  YamlValue v;
  v.kind = kind;
  return v;
}

YamlValue Text(std::string text) {
  YamlValue v = Scalar(YamlValue::Kind::kString);
  v.text = std::move(text);
  return v;
}

// A parse failure raised by the tree builder, reported like the reader's own.
[[noreturn]] void Reject(const YAML::Mark& mark, std::string message) {
  throw YAML::ParserException(mark, std::move(message));
}

// Builds the tree from the parser's events. Sequences are kept only as
// "a list": no setting is ever read from inside one, so their items are
// parsed and checked but not stored.
class TreeBuilder : public YAML::EventHandler {
 public:
  // The document's top level, or nothing when the document was empty.
  std::optional<YamlValue> root;
  YAML::Mark root_mark;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    OnScalarNode(mark, anchor, "", Scalar(YamlValue::Kind::kNull));
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    OnScalarNode(mark, anchor, value, Type(tag, value));
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (ExpectingKey()) {
      auto key = scalar_keys_.find(anchor);
      if (key == scalar_keys_.end()) Reject(mark, "mapping key is not a scalar");
      return AcceptKey(mark, key->second);
    }
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) Reject(mark, "an alias refers to the collection that contains it");
    Copied(mark, it->second.nodes);
    Complete(mark, it->second, 0);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, YamlValue::Kind::kList, anchor);
  }
  void OnSequenceEnd() override { Close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, YamlValue::Kind::kMap, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  // A finished value with what the bounds need to know about it.
  struct Node {
    YamlValue value;
    size_t nodes = 1;
    int height = 0;  // key parts below it, dotted keys counting each part
  };

  struct Frame {
    Node node;
    YAML::Mark mark;
    YAML::anchor_t anchor = 0;
    bool have_key = false;
    std::string key;
    std::unordered_map<std::string, int> key_lines;  // key as written -> line
    std::unordered_map<std::string, size_t> index;   // key in lower case -> entry
  };

  // Plain scalars come tagged "?", quoted and block scalars "!". Those and
  // an explicit !!str stay text; any other tag is typed like a plain scalar.
  static YamlValue Type(const std::string& tag, const std::string& value) {
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return Text(value);
    return ResolvePlainScalar(value);
  }

  // A scalar as a mapping key (its text as written) or as a value. Null
  // keys, as in "~: x", are the empty key.
  void OnScalarNode(const YAML::Mark& mark, YAML::anchor_t anchor, const std::string& text,
                    YamlValue value) {
    Node node{std::move(value)};
    if (anchor != 0) {
      scalar_keys_[anchor] = text;
      Remember(mark, anchor, node);
    }
    if (ExpectingKey()) return AcceptKey(mark, text);
    Complete(mark, std::move(node), 0);
  }

  void Remember(const YAML::Mark& mark, YAML::anchor_t anchor, const Node& node) {
    Copied(mark, node.nodes);
    anchors_[anchor] = node;
  }

  // Anchors and aliases copy nodes; their total is bounded so that a few
  // lines of nested aliases cannot expand into billions of nodes.
  void Copied(const YAML::Mark& mark, size_t nodes) {
    copied_nodes_ += nodes;
    if (copied_nodes_ > kMaxCopiedNodes) Reject(mark, "document contains excessive aliasing");
  }

  bool ExpectingKey() const {
    return !frames_.empty() && frames_.back().node.value.kind == YamlValue::Kind::kMap &&
           !frames_.back().have_key;
  }

  void AcceptKey(const YAML::Mark& mark, const std::string& key) {
    Frame& f = frames_.back();
    auto [it, fresh] = f.key_lines.emplace(key, mark.line + 1);
    if (!fresh) {
      Reject(mark, "mapping key " + Quote(key) + " already defined at line " +
                       std::to_string(it->second));
    }
    f.have_key = true;
    f.key = key;
  }

  void Open(const YAML::Mark& mark, YamlValue::Kind kind, YAML::anchor_t anchor) {
    if (ExpectingKey()) Reject(mark, "mapping key is not a scalar");
    if (frames_.size() >= static_cast<size_t>(kMaxDepth)) {
      Reject(mark, "collections nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Frame f;
    f.node.value.kind = kind;
    f.mark = mark;
    f.anchor = anchor;
    frames_.push_back(std::move(f));
  }

  void Close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Complete(f.mark, std::move(f.node), f.anchor);
  }

  void Complete(const YAML::Mark& mark, Node node, YAML::anchor_t anchor) {
    if (anchor != 0) Remember(mark, anchor, node);
    if (frames_.empty()) {
      root = std::move(node.value);
      root_mark = mark;
      return;
    }
    Frame& f = frames_.back();
    if (f.node.value.kind == YamlValue::Kind::kList) return;  // items are not kept

    std::string key = AsciiLower(f.key);
    f.have_key = false;
    int height = 1 + static_cast<int>(std::count(key.begin(), key.end(), '.')) + node.height;
    if (height > kMaxDepth) {
      Reject(mark, "keys nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    f.node.height = std::max(f.node.height, height);
    f.node.nodes += node.nodes;
    auto& entries = f.node.value.map;
    // Keys that differ only in letter case name the same setting: the last
    // one in the file takes effect.
    auto [it, fresh] = f.index.emplace(key, entries.size());
    if (fresh) {
      entries.emplace_back(std::move(key), std::move(node.value));
    } else {
      entries[it->second].second = std::move(node.value);
    }
  }

  std::vector<Frame> frames_;
  std::unordered_map<YAML::anchor_t, Node> anchors_;
  std::unordered_map<YAML::anchor_t, std::string> scalar_keys_;
  size_t copied_nodes_ = 0;
};

std::string YamlMessage(const YAML::Mark& mark, std::string_view reader_msg) {
  // Two of the reader's messages end in what it found inside a quoted
  // scalar: the character after a bad backslash, the code point of a bad \u
  // escape. In a password that is a piece of the secret, so they stop before
  // it; line and column still show the place.
  for (std::string_view quoting :
       {YAML::ErrorMsg::INVALID_ESCAPE, YAML::ErrorMsg::INVALID_UNICODE}) {
    if (reader_msg.starts_with(quoting)) reader_msg = reader_msg.substr(0, quoting.find(':'));
  }
  // Control characters must never reach the terminal raw, whatever a
  // message holds.
  std::string msg;
  for (char c : reader_msg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      msg += buf;
    } else {
      msg += c;
    }
  }
  if (mark.line < 0) return "yaml: " + msg;
  return "yaml: line " + std::to_string(mark.line + 1) + ", column " +
         std::to_string(mark.column + 1) + ": " + msg;
}

// Parses the first document of the source; on a reader's failure also
// tells where it was and its bare message.
Result<YamlValue> ParseDocument(std::string source, YAML::Mark* fail_mark = nullptr,
                                std::string* fail_message = nullptr) {
  try {
    std::istringstream in{std::move(source)};
    YAML::Parser parser(in);
    TreeBuilder builder;
    parser.HandleNextDocument(builder);  // only the first document counts
    if (!builder.root || builder.root->kind == YamlValue::Kind::kNull) {
      return Scalar(YamlValue::Kind::kMap);
    }
    if (builder.root->kind != YamlValue::Kind::kMap) {
      return Fail(YamlMessage(builder.root_mark, "the top level is not a mapping"));
    }
    return std::move(*builder.root);
  } catch (const YAML::Exception& e) {
    if (fail_mark != nullptr) *fail_mark = e.mark;
    if (fail_message != nullptr) *fail_message = e.msg;
    return Fail(YamlMessage(e.mark, e.msg));
  } catch (const std::exception& e) {
    return Fail(std::string("yaml: ") + e.what());
  }
}

}  // namespace

const YamlValue* YamlValue::Get(std::string_view key) const {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

YamlValue ResolvePlainScalar(std::string_view s) {
  using Kind = YamlValue::Kind;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Scalar(Kind::kNull);
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" ||
      s == "FALSE") {
    YamlValue v = Scalar(Kind::kBool);
    v.boolean = s[0] == 't' || s[0] == 'T';
    return v;
  }
  YamlValue number = Scalar(Kind::kFloat);
  for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
    if (s == inf || (s.size() == 5 && s[0] == '+' && s.substr(1) == inf)) {
      number.number = std::numeric_limits<double>::infinity();
      return number;
    }
    if (s.size() == 5 && s[0] == '-' && s.substr(1) == inf) {
      number.number = -std::numeric_limits<double>::infinity();
      return number;
    }
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    number.number = std::numeric_limits<double>::quiet_NaN();
    return number;
  }
  if (auto digits = ParseInteger(s)) {
    YamlValue v = Scalar(Kind::kInt);
    v.text = std::move(*digits);
    return v;
  }
  if (LooksLikeFloat(s)) {
    std::string copy(s);
    errno = 0;
    double d = std::strtod(copy.c_str(), nullptr);
    // An overflow is no number; an underflow is a number near zero.
    if (!(errno == ERANGE && std::isinf(d))) {
      number.number = d;
      return number;
    }
  }
  return Text(std::string(s));
}

Result<YamlValue> ParseConfigYaml(std::string_view text) {
  // The reader takes a quoted scalar that is never closed as running to the
  // end of the input, silently swallowing the keys after it. A document-end
  // line after the text makes it stop there with an error instead. Any
  // failure at that added line is checked against the text alone, so that
  // the line changes no other outcome or message. (UTF-8 input only, the
  // encoding the line is written in.)
  bool utf8 = text.size() < 2 || (text[0] != '\0' && text[1] != '\0' &&
                                  !text.starts_with("\xfe\xff") && !text.starts_with("\xff\xfe"));
  if (!utf8) return ParseDocument(std::string(text));
  const int end_line = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  YAML::Mark mark;
  std::string message;
  Result<YamlValue> tree = ParseDocument(std::string(text) + "\n...\n", &mark, &message);
  if (tree || mark.line < end_line) return tree;
  Result<YamlValue> alone = ParseDocument(std::string(text));
  if (alone && message == YAML::ErrorMsg::DOC_IN_SCALAR) {
    return Fail("yaml: unexpected end of file inside a quoted scalar");
  }
  return alone;
}

std::expected<YamlValue, ConfigFileError> ReadConfigFile(const std::string& path) {
  auto failure = [](ErrorValue error, bool missing = false) {
    return std::unexpected(ConfigFileError{std::move(error), missing});
  };
  if (path.empty()) return failure(ErrorValue("Config File \"config\" Not Found in \"[]\""));

  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return failure(PathError("open", path, err), err == ENOENT);
  }
  std::string content;
  char buf[65536];
  int err = 0;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    // Checked while reading, so that /dev/zero and the like end too.
    if (content.size() + static_cast<size_t>(n) > kMaxFileSize) {
      close(fd);
      return failure(ErrorValue("read " + path + ": file is larger than " +
                                std::to_string(kMaxFileSize >> 20) + " MiB"));
    }
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (err != 0) return failure(PathError("read", path, err));

  Result<YamlValue> tree = ParseConfigYaml(content);
  if (!tree) return failure(ErrorValue("While parsing config: " + tree.error().Error()));
  return std::move(*tree);
}
