#include "config_file.h"

#include <fcntl.h>
#include <libfyaml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "text.h"
#include "yaml_scalar.h"
#include "yaml_source.h"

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

// A place in the text, 0-based as the parser gives it; -1 when unknown.
struct Mark {
  int line = -1;
  int column = -1;
};

std::string Positioned(Mark mark, std::string_view message) {
  if (mark.line < 0) return "yaml: " + std::string(message);
  return "yaml: line " + std::to_string(mark.line + 1) + ", column " +
         std::to_string(mark.column + 1) + ": " + std::string(message);
}

// The parser's message without what it quotes from the text: a bad escape
// names the character after the backslash, which in a quoted password is a
// piece of the secret. Only a quoted YAML indicator ("cannot start with
// '@'") stays; line and column still show the place. Control characters
// never reach the terminal raw, whatever a message holds.
std::string ParserMessage(std::string_view message) {
  constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  std::string out;
  while (!message.empty()) {
    const size_t open = message.find('\'');
    const size_t close = open == std::string_view::npos ? open : message.find('\'', open + 1);
    if (close == std::string_view::npos) {
      out += message;
      break;
    }
    std::string_view quoted = message.substr(open, close - open + 1);
    std::string_view before = message.substr(0, open);
    if (quoted.size() == 3 && kIndicators.find(quoted[1]) != std::string_view::npos) {
      out += before;
      out += quoted;
    } else {
      if (before.ends_with(' ')) before.remove_suffix(1);
      out += before;
    }
    message.remove_prefix(close + 1);
  }
  std::string clean;
  for (char c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      clean += buf;
    } else {
      clean += c;
    }
  }
  return clean;
}

// What decides whether two keys are the same key: their value, so that
// a, "a" and 'a' are one key, and so are 10, 0xa and 012.
std::string KeyIdentity(const YamlValue& key) {
  switch (key.kind) {
    case YamlValue::Kind::kNull:
      return "null";
    case YamlValue::Kind::kBool:
      return key.boolean ? "bool:true" : "bool:false";
    case YamlValue::Kind::kInt:
      return "int:" + key.text;
    case YamlValue::Kind::kFloat: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "float:%.17g", key.number);
      return buf;
    }
    default:
      return "string:" + key.text;
  }
}

// The text of a token (empty for none), or nothing when it cannot be read.
// Read piece by piece: fy_token_get_text leaks the buffer it builds for
// some quoted scalars, such as one of many escaped quotes.
std::optional<std::string> TokenText(fy_token* token) {
  std::string text;
  if (token == nullptr) return text;
  std::unique_ptr<fy_token_iter, void (*)(fy_token_iter*)> iter(fy_token_iter_create(token),
                                                                fy_token_iter_destroy);
  if (!iter) return std::nullopt;
  const fy_iter_chunk* chunk = nullptr;
  int err = 0;
  while ((chunk = fy_token_iter_chunk_next(iter.get(), chunk, &err)) != nullptr) {
    text.append(chunk->str, chunk->len);
  }
  if (err != 0) return std::nullopt;
  return text;
}

// Builds the tree of the first document from the parser's events, and
// checks every document the same way: repeated keys, aliases, the bounds.
// Sequences are kept only as "a list": no setting is ever read from inside
// one, so their items are checked but not stored. Entries whose key is a
// collection are checked and dropped, as no setting has such a key.
class TreeBuilder {
 public:
  // `source` is the text the parser reads, where scalars are decoded from.
  explicit TreeBuilder(std::string_view source) : source_(source) {}

  // The first document's top level, or nothing when there was none or it
  // was empty.
  std::optional<YamlValue> root;
  Mark rootMark;

  Status Handle(fy_event* event) {
    if (const fy_mark* m = fy_event_start_mark(event)) mark_ = {m->line, m->column};
    Status handled = Dispatch(event);
    if (const fy_mark* m = fy_event_end_mark(event)) lastEnd_ = std::max(lastEnd_, m->input_pos);
    return handled;
  }

 private:
  Status Dispatch(fy_event* event) {
    switch (event->type) {
      case FYET_DOCUMENT_START:
        // Anchors name nodes of their own document only.
        anchors_.clear();
        openAnchors_.clear();
        return {};
      case FYET_DOCUMENT_END:
        ++documents_;
        return {};
      case FYET_MAPPING_START:
      case FYET_SEQUENCE_START: {
        std::optional<std::string> anchor = TokenText(fy_event_get_anchor_token(event));
        if (!anchor) return Unreadable();
        const fy_mark* start = fy_event_start_mark(event);
        return Open(
            event->type == FYET_MAPPING_START ? YamlValue::Kind::kMap : YamlValue::Kind::kList,
            *anchor, start != nullptr ? start->column : -2);
      }
      case FYET_MAPPING_END:
      case FYET_SEQUENCE_END:
        return Close();
      case FYET_SCALAR:
        return OnScalar(event);
      case FYET_ALIAS: {
        std::optional<std::string> anchor = TokenText(event->alias.anchor);
        if (!anchor) return Unreadable();
        return OnAlias(*anchor);
      }
      default:
        return {};
    }
  }

  // A finished value with what the bounds need to know about it.
  struct Node {
    YamlValue value;
    size_t nodes = 1;
    int height = 0;  // key parts below it, dotted keys counting each part
  };

  struct Key {
    std::string text;      // as written
    std::string identity;  // KeyIdentity of its value
  };

  // A node with an anchor, for its aliases. `key` is set for a scalar: the
  // key an alias of it stands for.
  struct Anchored {
    Node node;
    std::optional<Key> key;
  };

  enum class KeyState { kExpected, kScalar, kCollection };

  struct Frame {
    Node node;
    Mark mark;
    int column = -2;  // where a block collection's entries start; -2 unknown
    std::string anchor;
    KeyState keyState = KeyState::kExpected;
    std::string key;                                // as written
    std::unordered_map<std::string, int> keyLines;  // identity -> line
    std::unordered_map<std::string, size_t> index;  // key in lower case -> entry
  };

  // Plain scalars without a tag are typed; quoted and block scalars, the
  // non-specific tag "!" and an explicit !!str stay text; any other tag is
  // typed like a plain scalar.
  static YamlValue Type(std::string_view tag, fy_scalar_style style, std::string_view text) {
    if (tag.empty()) {
      return style == FYSS_PLAIN ? ResolvePlainScalar(text) : Text(std::string(text));
    }
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return Text(std::string(text));
    return ResolvePlainScalar(text);
  }

  Status Reject(std::string message) const { return Fail(Positioned(mark_, message)); }
  Status Unreadable() const { return Reject("the parser could not give a token's text"); }

  // The scalar's content, decoded from its text in the source.
  Result<std::string> Content(fy_event* event, fy_token* token) const {
    if (token == nullptr) return std::string();  // an empty node
    const fy_mark* start = fy_token_start_mark(token);
    const fy_mark* end = fy_token_end_mark(token);
    if (start == nullptr || end == nullptr || start->input_pos > end->input_pos ||
        end->input_pos > source_.size()) {
      return Fail("the parser gave no place for a scalar");
    }
    std::string_view raw = source_.substr(start->input_pos, end->input_pos - start->input_pos);
    switch (fy_token_scalar_style(token)) {
      case FYSS_PLAIN:
        return DecodePlainScalar(raw);
      case FYSS_SINGLE_QUOTED:
        return DecodeSingleQuoted(raw);
      case FYSS_DOUBLE_QUOTED:
        return DecodeDoubleQuoted(raw);
      case FYSS_LITERAL:
      case FYSS_FOLDED: {
        std::optional<BlockHeader> header = FindBlockHeader(event, start->input_pos);
        const int parent = frames_.empty() ? -1 : frames_.back().column;
        if (!header || (header->indentation > 0 && parent < -1)) {
          return Fail("the header of a block scalar was not found");
        }
        return DecodeBlockScalar(raw, *header, parent, end->input_pos == source_.size());
      }
      default:
        return Fail("a scalar of unknown style");
    }
  }

  // A block scalar's header lies between what came before it (the previous
  // event, the scalar's tag and anchor) and its first line; only blanks,
  // line breaks, the indicators "-", "?" and ":" and comments can be there.
  std::optional<BlockHeader> FindBlockHeader(fy_event* event, size_t contentStart) const {
    size_t i = lastEnd_;
    for (fy_token* t : {fy_event_get_tag_token(event), fy_event_get_anchor_token(event)}) {
      const fy_mark* end = t != nullptr ? fy_token_end_mark(t) : nullptr;
      if (end != nullptr) i = std::max(i, end->input_pos);
    }
    while (i < contentStart) {
      const char c = source_[i];
      if (c == '|' || c == '>') return ParseBlockHeader(source_.substr(i, contentStart - i));
      if (c == '#') {
        while (i < contentStart && source_[i] != '\n' && source_[i] != '\r') ++i;
      } else {
        ++i;
      }
    }
    return std::nullopt;
  }

  Status OnScalar(fy_event* event) {
    fy_token* token = fy_event_get_token(event);
    Result<std::string> text = Content(event, token);
    if (!text) return Reject(text.error().Error());
    std::optional<std::string> tag = TokenText(fy_event_get_tag_token(event));
    std::optional<std::string> anchor = TokenText(fy_event_get_anchor_token(event));
    if (!tag || !anchor) return Unreadable();
    Node node{Type(*tag, fy_token_scalar_style(token), *text)};
    // As a key it is named as written (a null key is the empty key), and
    // compared with the other keys by its value.
    Key key{node.value.kind == YamlValue::Kind::kNull ? "" : *text, KeyIdentity(node.value)};
    if (!anchor->empty()) {
      if (Status ok = Remember(*anchor, node, key); !ok) return ok;
    }
    if (ExpectingKey()) return AcceptKey(key);
    return Complete(std::move(node));
  }

  Status OnAlias(std::string_view anchor) {
    if (openAnchors_.contains(std::string(anchor))) {
      return Reject("an alias refers to the collection that contains it");
    }
    auto it = anchors_.find(std::string(anchor));
    if (it == anchors_.end()) return Reject("the referenced anchor is not defined");
    if (Status ok = Copied(it->second.node.nodes); !ok) return ok;
    if (ExpectingKey() && it->second.key) return AcceptKey(*it->second.key);
    return Complete(it->second.node);
  }

  Status Remember(std::string_view anchor, const Node& node, std::optional<Key> key) {
    if (Status ok = Copied(node.nodes); !ok) return ok;
    anchors_[std::string(anchor)] = Anchored{node, std::move(key)};
    return {};
  }

  // Anchors and aliases copy nodes; their total is bounded so that a few
  // lines of nested aliases cannot expand into billions of nodes.
  Status Copied(size_t nodes) {
    copiedNodes_ += nodes;
    if (copiedNodes_ > kMaxCopiedNodes) return Reject("document contains excessive aliasing");
    return {};
  }

  bool ExpectingKey() const {
    return !frames_.empty() && frames_.back().node.value.kind == YamlValue::Kind::kMap &&
           frames_.back().keyState == KeyState::kExpected;
  }

  Status AcceptKey(const Key& key) {
    Frame& f = frames_.back();
    auto [it, fresh] = f.keyLines.emplace(key.identity, mark_.line + 1);
    if (!fresh) {
      return Reject("mapping key " + Quote(key.text) + " already defined at line " +
                    std::to_string(it->second));
    }
    f.keyState = KeyState::kScalar;
    f.key = key.text;
    return {};
  }

  Status Open(YamlValue::Kind kind, std::string_view anchor, int column) {
    if (frames_.size() >= static_cast<size_t>(kMaxDepth)) {
      return Reject("collections nested deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Frame f;
    f.node.value.kind = kind;
    f.mark = mark_;
    f.column = column;
    f.anchor = anchor;
    if (!f.anchor.empty()) {
      anchors_.erase(f.anchor);
      openAnchors_.insert(f.anchor);
    }
    frames_.push_back(std::move(f));
    return {};
  }

  Status Close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // What goes wrong with a whole collection is shown where it starts.
    mark_ = f.mark;
    if (!f.anchor.empty()) {
      openAnchors_.erase(openAnchors_.find(f.anchor));
      if (Status ok = Remember(f.anchor, f.node, std::nullopt); !ok) return ok;
    }
    return Complete(std::move(f.node));
  }

  Status Complete(Node node) {
    if (frames_.empty()) {
      if (documents_ == 0) {
        root = std::move(node.value);
        rootMark = mark_;
      }
      return {};
    }
    Frame& f = frames_.back();
    if (f.node.value.kind == YamlValue::Kind::kList) return {};  // items are not kept
    if (f.keyState == KeyState::kExpected) {
      f.keyState = KeyState::kCollection;
      return {};
    }
    if (f.keyState == KeyState::kCollection) {
      f.keyState = KeyState::kExpected;
      return {};
    }
    f.keyState = KeyState::kExpected;

    std::string key = AsciiLower(f.key);
    int height = 1 + static_cast<int>(std::count(key.begin(), key.end(), '.')) + node.height;
    if (height > kMaxDepth) {
      return Reject("keys nested deeper than " + std::to_string(kMaxDepth) + " levels");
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
    return {};
  }

  std::string_view source_;
  size_t lastEnd_ = 0;  // where the latest event ended in the source
  Mark mark_;           // where the current event starts, or the last place known
  int documents_ = 0;   // documents finished
  std::vector<Frame> frames_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::unordered_multiset<std::string> openAnchors_;
  size_t copiedNodes_ = 0;
};

// The first error the parser reported, as "yaml: line L, column C: ...".
std::string ParserError(fy_diag* diag) {
  void* iter = nullptr;
  while (fy_diag_error* e = fy_diag_errors_iterate(diag, &iter)) {
    if (e->type != FYET_ERROR || e->msg == nullptr) continue;
    // The diagnostics count lines and columns from 1.
    return Positioned({e->line - 1, e->column - 1}, ParserMessage(e->msg));
  }
  return "yaml: the parser failed without saying why";
}

// libfyaml 0.7.12 corrupts its own state on one error, a tab before the
// indicator of a block entry ("? a:<tab>-"), and then crashes when the
// parser is destroyed. Such a parser is kept instead, where the leak
// checker can see it: a run meets one at most, for a broken file, just
// before it ends with the error.
bool LeavesParserBroken(fy_diag* diag) {
  void* iter = nullptr;
  while (fy_diag_error* e = fy_diag_errors_iterate(diag, &iter)) {
    if (e->type != FYET_ERROR || e->msg == nullptr) continue;
    return std::string_view(e->msg) == "cannot use tab for indentation of block entry";
  }
  return false;
}

// The list itself is never destroyed: a vector freed by the static
// destructors would leave its parsers unreachable when the leak checker looks.
void Abandon(fy_parser* parser) {
  static auto* abandoned = new std::vector<fy_parser*>;
  abandoned->push_back(parser);
}

}  // namespace

YamlValue::YamlValue() = default;
YamlValue::YamlValue(const YamlValue&) = default;
YamlValue::YamlValue(YamlValue&&) noexcept = default;
YamlValue& YamlValue::operator=(const YamlValue&) = default;
YamlValue& YamlValue::operator=(YamlValue&&) noexcept = default;
YamlValue::~YamlValue() = default;

const YamlValue* YamlValue::Get(std::string_view key) const {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

YamlValue ResolvePlainScalar(std::string_view s) {
  using Kind = YamlValue::Kind;
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL")
    return Scalar(Kind::kNull);
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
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

Result<YamlValue> ParseConfigYaml(std::string_view bytes) {
  Result<std::string> text = YamlSourceAsUtf8(bytes);
  if (!text) return Fail(text.error());

  // Diagnostics are collected, never printed: the message goes into our
  // own error.
  fy_diag_cfg diagCfg;
  fy_diag_cfg_default(&diagCfg);
  diagCfg.fp = nullptr;
  diagCfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
  std::unique_ptr<fy_diag, void (*)(fy_diag*)> diag(fy_diag_create(&diagCfg), fy_diag_destroy);
  if (!diag) return Fail("yaml: out of memory");
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  cfg.flags =
      static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, void (*)(fy_parser*)> parser(fy_parser_create(&cfg),
                                                          fy_parser_destroy);
  if (!parser || fy_parser_set_string(parser.get(), text->data(), text->size()) != 0) {
    return Fail("yaml: out of memory");
  }

  // The whole stream is parsed, not only the first document: the parser
  // finds some errors of a document only after it has closed it.
  TreeBuilder builder(*text);
  bool ended = false;
  while (fy_event* event = fy_parser_parse(parser.get())) {
    ended = event->type == FYET_STREAM_END;
    Status ok = builder.Handle(event);
    fy_parser_event_free(parser.get(), event);
    if (!ok) return Fail(ok.error());
  }
  if (fy_parser_get_stream_error(parser.get()) || !ended) {
    std::string error = ParserError(diag.get());
    if (LeavesParserBroken(diag.get())) Abandon(parser.release());
    return Fail(std::move(error));
  }

  if (!builder.root || builder.root->kind == YamlValue::Kind::kNull) {
    return Scalar(YamlValue::Kind::kMap);
  }
  if (builder.root->kind != YamlValue::Kind::kMap) {
    return Fail(Positioned(builder.rootMark, "the top level is not a mapping"));
  }
  return std::move(*builder.root);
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
