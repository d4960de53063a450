// The WireGuard file: the format-text check, the writer, the reader and the
// disconnected marker. Keys live in wireguard_keys.cpp.
#include "wireguard_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base64.h"
#include "file_replace.h"
#include "ip_address.h"
#include "text.h"
#include "url_parts.h"
#include "wireguard_keys.h"

namespace {

constexpr size_t kMaxLineLength = 65535;
constexpr size_t kMaxConnectionIdLength = 1024;

struct FileCloser {
  int fd;
  ~FileCloser() { close(fd); }
};

// ---- The format-text check ----

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a conversion starting at s[0] == '%', by the pattern
// %[-+#0 ]*(?:\*|\d+)?(?:\.(?:\*|\d+))?[a-zA-Z%], or nothing when none starts
// here. Greedy matching never has to give anything back for this pattern: a
// zero that the flags take could only move into the width, ending it at the
// same place.
std::optional<size_t> ConversionAt(std::string_view s) {
  size_t i = 1;
  while (i < s.size() && std::string_view("-+#0 ").find(s[i]) != std::string_view::npos) ++i;
  if (i < s.size() && s[i] == '*') {
    ++i;
  } else {
    while (i < s.size() && IsAsciiDigit(s[i])) ++i;
  }
  if (i + 1 < s.size() && s[i] == '.' && (s[i + 1] == '*' || IsAsciiDigit(s[i + 1]))) {
    i += 2;
    if (s[i - 1] != '*') {
      while (i < s.size() && IsAsciiDigit(s[i])) ++i;
    }
  }
  if (i < s.size() && (IsAsciiLetter(s[i]) || s[i] == '%')) return i + 1;
  return std::nullopt;
}

size_t CountOccurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// ---- Writing ----

// The endpoint's host: the text before its first ':' (all of it without one).
std::string_view EndpointHost(std::string_view endpoint) {
  return endpoint.substr(0, endpoint.find(':'));
}

bool HasLineBreak(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

// Every value that goes into the file must stay on its own line; a line break
// would let the provider's answer add settings of its own (a PostUp command,
// say). Keys are named but never shown.
Status CheckSingleLine(const std::string& privateKey, const std::string& connectionUrl,
                       const ResponseBody& response, bool ignoreDNS, const std::string& postUp,
                       const std::string& postDown) {
  const std::pair<const char*, const std::string*> values[] = {
      {"connection id", &response.ConnectionId},
      {"connection URL", &connectionUrl},
      {"private key", &privateKey},
      {"interface address", &response.Interface.Address},
      {"PostUp command", &postUp},
      {"PostDown command", &postDown},
      {"peer public key", &response.Peer.PublicKey},
      {"preshared key", &response.Peer.PresharedKey},
      {"endpoint", &response.Peer.Endpoint},
  };
  for (const auto& [role, value] : values) {
    if (HasLineBreak(*value)) return Fail(std::string(role) + " must not contain a line break");
  }
  if (!ignoreDNS) {
    for (const auto& entry : response.Interface.DNS) {
      if (HasLineBreak(entry)) return Fail("DNS server entry must not contain a line break");
    }
  }
  return {};
}

// The id comes back in the file's marker line and, for the delete request,
// as the last segment of the connection URL: it must survive both unchanged.
Status CheckConnectionId(const std::string& id) {
  if (id.empty()) return Fail("connection id is empty");
  if (id.size() > kMaxConnectionIdLength) {
    return Fail("connection id is longer than " + std::to_string(kMaxConnectionIdLength) +
                " bytes");
  }
  if (!IsSafePathSegment(id))
    return Fail("connection id " + Quote(id) + " is not a URL path segment");
  return {};
}

// The format text with its one "%s" replaced by the host. Other percent signs
// that the check let through (they start no conversion) are kept as they are.
std::string Substitute(const std::string& format, std::string_view host) {
  if (format.empty()) return {};
  std::string out = format;
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, host);
  return out;
}

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

struct TemplateData {
  std::string ConnectionId;
  std::string ClientPrivateKey;
  ::Interface Interface;
  ::Peer Peer;
  std::string DNS;
  std::string WgUrl;
  std::string PostUp;
  std::string PostDown;
  bool IgnoreDNS;
};

// The 17 lines. A conditional line that is left out still leaves its empty
// line, so the file always has the same shape.
std::string Render(const TemplateData& d) {
  std::string out;
  auto line = [&out](std::string_view a, std::string_view b = {}) {
    out.append(a).append(b).push_back('\n');
  };
  line("# Do not remove these values, they are used for the disconnect call.");
  line("# Quorvix-Connection-ID = ", d.ConnectionId);
  line("# Quorvix-WgUrl = ", d.WgUrl);
  line("[Interface]");
  line("SaveConfig = false");
  line("ListenPort = 55555");
  line("PrivateKey = ", d.ClientPrivateKey);
  line("Address = ", d.Interface.Address + "/32");
  d.PostUp.empty() ? line("") : line("PostUp = ", d.PostUp);
  d.PostDown.empty() ? line("") : line("PostDown = ", d.PostDown);
  d.IgnoreDNS ? line("") : line("DNS = ", d.DNS);
  line("");
  line("[Peer]");
  line("PublicKey = ", d.Peer.PublicKey);
  // wg refuses "PresharedKey =" with no value, so without a key the line
  // stays empty; the file keeps its 17 lines.
  d.Peer.PresharedKey.empty() ? line("") : line("PresharedKey = ", d.Peer.PresharedKey);
  line("Endpoint = ", d.Peer.Endpoint);
  line("AllowedIPs = 0.0.0.0/1,128.0.0.0/1");
  return out;
}

// ---- Reading ----

bool IsUnicodeSpace(long cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  size_t end = 0;  // just past the last code point that is not white space
  bool seenText = false;
  for (size_t i = 0; i < s.size();) {
    size_t length;
    long cp = DecodeUtf8(s.substr(i), length);
    if (!IsUnicodeSpace(cp)) {
      if (!seenText) begin = i;
      seenText = true;
      end = i + length;
    }
    i += length;
  }
  return seenText ? s.substr(begin, end - begin) : std::string_view{};
}

void Recognise(std::string_view rawLine, WireGuardConnectionDetails& found) {
  std::string_view line = TrimSpace(rawLine);
  std::string* target = nullptr;
  if (line.starts_with("# Quorvix-Connection-ID")) {
    target = &found.ConnectionId;
  } else if (line.starts_with("# Quorvix-WgUrl")) {
    target = &found.WgUrl;
  } else if (line.starts_with("PresharedKey")) {
    target = &found.PresharedKey;
  }
  size_t eq = line.find('=');
  if (target == nullptr || eq == std::string_view::npos) return;
  *target = TrimSpace(line.substr(eq + 1));
}

// Feeds the file to Recognise one line at a time, holding at most one line.
Status ScanLines(int fd, const std::string& path, WireGuardConnectionDetails& found) {
  std::string line;
  size_t lineNumber = 1;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      line.append(chunk.substr(0, nl));
      if (line.size() > kMaxLineLength) {
        return Fail("line " + std::to_string(lineNumber) + " is longer than " +
                    std::to_string(kMaxLineLength) + " bytes");
      }
      if (nl == std::string_view::npos) break;
      if (line.ends_with('\r')) line.pop_back();
      Recognise(line, found);
      line.clear();
      ++lineNumber;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!line.empty()) {
    if (line.ends_with('\r')) line.pop_back();
    Recognise(line, found);
  }
  return {};
}

ErrorValue CreateFailure(const std::string& filename, const ErrorValue& cause) {
  return ErrorValue::Wrap("failed to create wireguard config file " + filename, cause);
}

// Opens without blocking (a named pipe would wait for a writer forever) and
// reads only a regular file. Gives what the lines set, checked no further.
Result<WireGuardConnectionDetails> ScanFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return Fail(ErrorValue::Wrap("could not open wireguard config file " + path,
                                 PathError("open", path, errno)));
  }
  FileCloser closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    return Fail(ErrorValue::Wrap("could not open wireguard config file " + path,
                                 PathError("stat", path, errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return Fail(ErrorValue::Wrap("could not open wireguard config file " + path,
                                 NotARegularFile(path, st.st_mode)));
  }
  WireGuardConnectionDetails found;
  if (auto s = ScanLines(fd, path, found); !s) {
    return Fail(ErrorValue::Wrap("error reading wireguard config file", s.error()));
  }
  return found;
}

}  // namespace

Status validateFormatString(std::string_view format) {
  if (format.empty()) return {};
  size_t matches = 0;
  bool onlyPlaceholder = true;
  for (size_t i = format.find('%'); i != std::string_view::npos; i = format.find('%', i)) {
    if (auto length = ConversionAt(format.substr(i))) {
      ++matches;
      onlyPlaceholder = onlyPlaceholder && format.substr(i, *length) == "%s";
      i += *length;
    } else {
      ++i;
    }
  }
  if (CountOccurrences(format, "%s") == 1 && matches == 1 && onlyPlaceholder) return {};
  return Fail("format string must contain exactly one %s and no other format specifiers, got: " +
              Quote(format));
}

Result<std::string> RenderWireGuardConfig(const std::string& clientPrivateKey,
                                          const std::string& connectionUrl,
                                          const ResponseBody& response, bool ignoreDNS,
                                          const std::string& postUp, const std::string& postDown) {
  if (auto s = validateFormatString(postUp); !s) {
    return Fail(ErrorValue::Wrap("invalid PostUp format string", s.error()));
  }
  if (auto s = validateFormatString(postDown); !s) {
    return Fail(ErrorValue::Wrap("invalid PostDown format string", s.error()));
  }
  const Peer& peer = response.Peer;
  if (auto s = validateWireGuardKeys(clientPrivateKey, peer.PublicKey, peer.PresharedKey); !s) {
    return Fail(ErrorValue::Wrap("key validation failed", s.error()));
  }
  if (!IsPlainIpAddress(response.Interface.Address)) {
    return Fail("invalid interface address format: " + EscapeControls(response.Interface.Address));
  }
  std::string_view host = EndpointHost(peer.Endpoint);
  if (!IsPlainIpAddress(host)) return Fail("invalid IP in endpoint: " + EscapeControls(host));
  if (!ignoreDNS && response.Interface.DNS.empty()) {
    return Fail("DNS servers required when not ignoring DNS");
  }
  if (auto s =
          CheckSingleLine(clientPrivateKey, connectionUrl, response, ignoreDNS, postUp, postDown);
      !s) {
    return Fail(s.error());
  }
  if (auto s = CheckConnectionId(response.ConnectionId); !s) return Fail(s.error());

  return Render({
      .ConnectionId = response.ConnectionId,
      .ClientPrivateKey = clientPrivateKey,
      .Interface = response.Interface,
      .Peer = peer,
      .DNS = Join(response.Interface.DNS, ", "),
      .WgUrl = connectionUrl,
      .PostUp = Substitute(postUp, host),
      .PostDown = Substitute(postDown, host),
      .IgnoreDNS = ignoreDNS,
  });
}

Status WriteWireGuardConfig(const std::string& filename, const std::string& clientPrivateKey,
                            const std::string& connectionUrl, const ResponseBody& response,
                            bool ignoreDNS, const std::string& postUp,
                            const std::string& postDown) {
  Result<std::string> text =
      RenderWireGuardConfig(clientPrivateKey, connectionUrl, response, ignoreDNS, postUp, postDown);
  if (!text) return Fail(text.error());
  Result<std::string> target = ResolveWireGuardConfigFile(filename);
  if (!target) return Fail(target.error());
  Result<FileReplacement> file = CreateWireGuardConfigFile(filename, *target, text->size());
  if (!file) return Fail(file.error());
  return file->Commit(*text);
}

Result<std::string> ResolveWireGuardConfigFile(const std::string& filename) {
  Result<std::string> target = ResolveReplaceTarget(filename);
  if (!target) return Fail(CreateFailure(filename, target.error()));
  return target;
}

Result<FileReplacement> CreateWireGuardConfigFile(const std::string& filename,
                                                  const std::string& target, size_t reserve) {
  Result<FileReplacement> file = FileReplacement::Create(target, filename, reserve);
  if (!file) return Fail(CreateFailure(filename, file.error()));
  return file;
}

Result<WireGuardConnectionDetails> ReadWireGuardConfig(const std::string& path) {
  Result<WireGuardConnectionDetails> found = ScanFile(path);
  if (!found) return found;
  if (found->ConnectionId.empty()) return Fail("Quorvix-Connection-ID not found in config file");
  if (!found->PresharedKey.empty()) {
    auto key = Base64Decode(found->PresharedKey);
    if (!key) {
      return Fail(ErrorValue::Wrap("invalid PresharedKey in config file (base64 decode failed)",
                                   key.error()));
    }
    if (key->size() != kWireGuardKeyLength) {
      return Fail("invalid PresharedKey length in config file: got " + std::to_string(key->size()) +
                  ", expected 32");
    }
  }
  return found;
}

Result<std::string> RecordedConnectionId(const std::string& path) {
  Result<WireGuardConnectionDetails> found = ScanFile(path);
  if (found) return found->ConnectionId;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  return Fail(found.error());
}

Status WriteDisconnectedMarker(const std::string& path) {
  return ReplaceFile(path, kDisconnectedMarker);
}
