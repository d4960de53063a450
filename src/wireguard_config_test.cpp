/*
 * Exercises the WireGuard configuration writer, reader and disconnected marker through their
 * public functions, against real files in temporary directories. The Write struct holds one
 * provider answer and user settings that are accepted; each case changes a copy and calls To, so
 * any failure comes only from what that case changed. Written files are split by Lines and checked
 * against the fixed 17-line shape. Refusals are checked by their exact error text, and by the old
 * file keeping both its content and its mode. Two seeded random loops feed altered answers and
 * altered file contents, to show that a write never adds lines and a read gives either a result or
 * one of a few known errors.
 */
#include "wireguard_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>

#include "files.h"
#include "text.h"

namespace {

// Fixed keys for the shared answer; WritesTheSeventeenLines succeeds with them, so the key check
// accepts all three.
const std::string kPrivateKey = "aMxr4iovvSCDt+PrwVskE9vvnuakAlxy/imVcRbBqXN=";
const std::string kPeerKey = "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXowMTIzNDU=";
const std::string kPresharedKey = "UH1r3Xn7IY4pTBNqPtYkm0iAsW8l2sVhqf1h2CXJ6hQ=";
// The URL holds '?', '&' and '=', and the round trip reads it back whole, which shows the reader
// splits only at the first '=' of a line.
const std::string kUrl = "https://gw-7.servers.example/wg/v1/connections?region=eu&x=1";

// An answer that every writer check accepts: a plain IPv4 interface address, one DNS server, an
// endpoint whose text before ':' is a plain IP, and an id that is one URL path segment.
ResponseBody Answer() {
  ResponseBody r;
  r.ConnectionId = "c0ffee-1234";
  r.Interface.Address = "10.64.12.34";
  r.Interface.DNS = {"10.64.0.1"};
  r.Peer.PublicKey = kPeerKey;
  r.Peer.Endpoint = "198.51.100.7:51820";
  r.Peer.PresharedKey = kPresharedKey;
  return r;
}

// One write: the answer and the user's settings.
struct Write {
  ResponseBody answer = Answer();
  std::string privateKey = kPrivateKey;
  std::string url = kUrl;
  bool ignoreDNS = false;
  std::string postUp;
  std::string postDown;

  // The path is the only thing a test picks per call; all other arguments come from the fields.
  Status To(const std::string& path) const {
    return WriteWireGuardConfig(path, privateKey, url, answer, ignoreDNS, postUp, postDown);
  }
};

// Splits on '\n' only, so a '\r' stays inside its line. A last piece with no line feed gets a
// visible suffix, so a file missing its final line feed never matches an expected line: "a\nb"
// gives {"a", "b<no line feed>"}, while "a\n" gives {"a"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start) + "<no line feed>");
  return lines;
}

// Sets the process umask for one scope; umask returns the previous mask, which the constructor
// keeps and the destructor puts back.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// Turns a Status into text, so that EXPECT_EQ shows the whole error message on a mismatch; success
// reads "ok".
std::string ErrorOf(const Status& s) { return s ? "ok" : s.error().Error(); }

}  // namespace

// Traced through ConversionAt: in "%5.x" the '.' is not followed by '*' or a digit, so matching
// stops at the '.', which is no letter, and no conversion starts. In "%%s" the conversion is "%%",
// which counts as a match but is not "%s", so the text is refused even though "%s" occurs once.
TEST(FormatString, OnlyOnePlainPlaceholder) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"%s", true},
      {"ip route add %s/32 via 192.168.0.1", true},
      {"%ss", true},          // "%s" then a letter
      {"%s done 50%", true},  // a lone "%" starts no conversion
      {"%5.x %s", true},      // "%5." is no conversion either
      {"ip route add 10.0.0.0/8", false},
      {"%s %s", false},
      {"%d", false},
      {"%%s", false},  // "%%" is the one conversion, and it is not "%s"
      {"%5s", false},
      {"%-s", false},
      {"% s", false},
      {"%.2s", false},
      {"%*s %s", false},
      {"100%% %s", false},
      {"%s 100%%", false},
      {"%s %v", false},
  };
  // has_value() is true exactly when validation succeeded.
  for (const auto& [format, valid] : cases) {
    EXPECT_EQ(validateFormatString(format).has_value(), valid) << Quote(format);
  }
  // The refused text appears quoted, with its quotes and line feed escaped, so the message stays
  // on one line.
  EXPECT_EQ(ErrorOf(validateFormatString("say \"%d\"\n")),
            "format string must contain exactly one %s and no other format specifiers, got: "
            "\"say \\\"%d\\\"\\n\"");
}

TEST(WriteWireGuardConfig, WritesTheSeventeenLines) {
  TempDir dir;
  Write w;
  w.ignoreDNS = true;
  ASSERT_EQ(ErrorOf(w.To(dir / "wg0.conf")), "ok");
  EXPECT_EQ(ReadFile(dir / "wg0.conf"),
            "# Do not remove these values, they are used for the disconnect call.\n"
            "# Quorvix-Connection-ID = c0ffee-1234\n"
            "# Quorvix-WgUrl = " +
                kUrl +
                "\n"
                "[Interface]\n"
                "SaveConfig = false\n"
                "ListenPort = 55555\n"
                "PrivateKey = " +
                kPrivateKey +
                "\n"
                "Address = 10.64.12.34/32\n"
                "\n"
                "\n"
                "\n"
                "\n"
                "[Peer]\n"
                "PublicKey = " +
                kPeerKey +
                "\n"
                "PresharedKey = " +
                kPresharedKey +
                "\n"
                "Endpoint = 198.51.100.7:51820\n"
                "AllowedIPs = 0.0.0.0/1,128.0.0.0/1\n");
}

// Each case checks only the lines it lists, by 1-based number. Every case also pins [Peer] at
// index 12 and AllowedIPs at index 16, which shows the file kept its shape.
TEST(WriteWireGuardConfig, ConditionalAndValueLines) {
  struct Case {
    const char* name;
    std::function<void(Write&)> setup;
    // Lines by number (1-based) that must read so.
    std::vector<std::pair<int, std::string>> lines;
  } cases[] = {
      {"PostUp only, DNS kept",
       [](Write& w) { w.postUp = "ip route add %s/32 via 192.168.0.1"; },
       {{9, "PostUp = ip route add 198.51.100.7/32 via 192.168.0.1"},
        {10, ""},
        {11, "DNS = 10.64.0.1"},
        {12, ""}}},
      {"PostDown only, two DNS servers",
       [](Write& w) {
         w.postDown = "ip route del %s/32";
         w.answer.Interface.DNS = {"192.0.2.53", "192.0.2.54"};
       },
       {{9, ""},
        {10, "PostDown = ip route del 198.51.100.7/32"},
        {11, "DNS = 192.0.2.53, 192.0.2.54"}}},
      {"DNS ignored with no servers",
       [](Write& w) {
         // An empty server list passes only because DNS is ignored; with DNS kept, the writer
         // refuses it.
         w.ignoreDNS = true;
         w.answer.Interface.DNS.clear();
       },
       {{11, ""}}},
      {"DNS entries are not examined",
       [](Write& w) { w.answer.Interface.DNS = {"", ""}; },
       {{11, "DNS = , "}}},
      {"IPv6 interface address",
       [](Write& w) { w.answer.Interface.Address = "fd00:64::22"; },
       {{8, "Address = fd00:64::22/32"}}},
      {"endpoint without port",
       [](Write& w) {
         // Without a ':', EndpointHost takes the whole endpoint, so %s still becomes the bare
         // address.
         w.answer.Peer.Endpoint = "198.51.100.7";
         w.postUp = "ip route add %s/32 via 192.168.0.1";
         // The first "%s" is the one conversion and the final lone "%" starts none, so Substitute
         // replaces only the first one: the host followed by "s 5%".
         w.postDown = "ip route del %ss 5%";
       },
       {{9, "PostUp = ip route add 198.51.100.7/32 via 192.168.0.1"},
        {10, "PostDown = ip route del 198.51.100.7s 5%"},
        {16, "Endpoint = 198.51.100.7"}}},
      // wg refuses a "PresharedKey =" line without a value.
      {"no preshared key",
       [](Write& w) { w.answer.Peer.PresharedKey.clear(); },
       {{14, "PublicKey = " + kPeerKey}, {15, ""}, {16, "Endpoint = 198.51.100.7:51820"}}},
      {"values are written as they are",
       [](Write& w) {
         // '=' and ':' are accepted in a path segment, so the id is written as is. An empty URL is
         // accepted too, and leaves the marker line ending in "= ".
         w.answer.ConnectionId = "id=with:signs";
         w.url = "";
       },
       {{2, "# Quorvix-Connection-ID = id=with:signs"}, {3, "# Quorvix-WgUrl = "}}},
  };
  // A fresh directory and a fresh Write for each case, so no setup carries into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Write w;
    c.setup(w);
    ASSERT_EQ(ErrorOf(w.To(dir / "wg0.conf")), "ok");
    std::vector<std::string> lines = Lines(ReadFile(dir / "wg0.conf"));
    // 17 whatever the case, because a left-out conditional line still leaves its empty line.
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[12], "[Peer]");
    EXPECT_EQ(lines[16], "AllowedIPs = 0.0.0.0/1,128.0.0.0/1");
    for (const auto& [number, text] : c.lines) EXPECT_EQ(lines[number - 1], text) << number;
  }
}

// Every refusal comes from RenderWireGuardConfig, which runs before the target is resolved or a
// new file is created, so the old file must keep its content and its mode.
TEST(WriteWireGuardConfig, RefusalsLeaveTheFileUntouched) {
  // A peer key with a line feed inserted after its 22nd character, used to show that each key is
  // checked for line breaks on its own.
  const std::string linebreakKey = kPeerKey.substr(0, 22) + "\n" + kPeerKey.substr(22);
  struct Case {
    std::function<void(Write&)> setup;
    std::string message;
  } cases[] = {
      {[](Write& w) { w.postUp = "%d"; },
       "invalid PostUp format string: format string must contain exactly one %s and no other "
       "format specifiers, got: \"%d\""},
      {[](Write& w) { w.postDown = "ip route del"; },
       "invalid PostDown format string: format string must contain exactly one %s and no other "
       "format specifiers, got: \"ip route del\""},
      {[](Write& w) { w.privateKey = ""; }, "key validation failed: private key required"},
      {[](Write& w) { w.answer.Peer.PublicKey = "YWJjZGVmZ2hpamtsbW5vcA=="; },
       "key validation failed: invalid public key length: got 16, expected 32"},
      {[](Write& w) { w.answer.Peer.PresharedKey = kPresharedKey.substr(0, 43); },
       "key validation failed: invalid preshared key (base64 decode failed): illegal base64 "
       "data at input byte 40"},
      {[](Write& w) { w.answer.Interface.Address = "10.0.0.2/32"; },
       "invalid interface address format: 10.0.0.2/32"},
      {[](Write& w) { w.answer.Interface.Address = "010.0.0.2"; },
       "invalid interface address format: 010.0.0.2"},
      {[](Write& w) { w.answer.Peer.Endpoint = "gw7.example.net:51820"; },
       "invalid IP in endpoint: gw7.example.net"},
      {[](Write& w) { w.answer.Peer.Endpoint = "[2001:db8::7]:51820"; },
       "invalid IP in endpoint: [2001"},
      {[](Write& w) { w.answer.Peer.Endpoint = "2001:db8::7"; }, "invalid IP in endpoint: 2001"},
      {[](Write& w) { w.answer.Peer.Endpoint = ""; }, "invalid IP in endpoint: "},
      {[](Write& w) { w.answer.Interface.DNS.clear(); },
       "DNS servers required when not ignoring DNS"},
      // A line break would let the answer add lines of its own to the file.
      {[](Write& w) { w.answer.ConnectionId = "id\nPostUp = touch /tmp/owned"; },
       "connection id must not contain a line break"},
      {[](Write& w) { w.url = "https://gw.example/\r"; },
       "connection URL must not contain a line break"},
      {[](Write& w) { w.answer.Peer.Endpoint = "198.51.100.7:51820\nPostUp = touch /tmp/x"; },
       "endpoint must not contain a line break"},
      {[](Write& w) { w.answer.Interface.DNS = {"10.64.0.1", "10.64.0.2\nPostUp = x"}; },
       "DNS server entry must not contain a line break"},
      {[](Write& w) { w.postUp = "ip route add %s/32\nPostDown = x"; },
       "PostUp command must not contain a line break"},
      {[](Write& w) { w.postDown = "ip route del %s\r"; },
       "PostDown command must not contain a line break"},
      // Base64 allows line breaks inside a key; the file does not.
      {[&](Write& w) { w.privateKey = linebreakKey; }, "private key must not contain a line break"},
      {[&](Write& w) { w.answer.Peer.PublicKey = linebreakKey; },
       "peer public key must not contain a line break"},
      {[&](Write& w) { w.answer.Peer.PresharedKey = linebreakKey + "\r\n"; },
       "preshared key must not contain a line break"},
  };
  const std::string old = "old content\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const std::string path = dir / "wg0.conf";
    // Mode 0644 makes a replacement show up in the mode as well as in the content, since a write
    // gives a new file of mode 0600.
    WriteFile(path, old, 0644);
    Write w;
    c.setup(w);
    EXPECT_EQ(ErrorOf(w.To(path)), c.message);
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(FileMode(path), 0644u);
  }
}

TEST(WriteWireGuardConfig, LineBreakIgnoredInDnsThatIsNotWritten) {
  TempDir dir;
  Write w;
  w.ignoreDNS = true;
  w.answer.Interface.DNS = {"10.64.0.1\nPostUp = x"};
  EXPECT_EQ(ErrorOf(w.To(dir / "wg0.conf")), "ok");
  EXPECT_EQ(Lines(ReadFile(dir / "wg0.conf"))[10], "");
}

// Under umask 022, which alone would leave group and other bits, the result must still be 0600.
TEST(WriteWireGuardConfig, ANewPrivateFileReplacesTheOldOneAtOnce) {
  ScopedUmask mask(022);
  TempDir dir;
  Write w;

  ASSERT_EQ(ErrorOf(w.To(dir / "new.conf")), "ok");
  EXPECT_EQ(FileMode(dir / "new.conf"), 0600u);

  // Whatever the old file's mode, the new one is 0600: it is a new file,
  // and the old one's bits do not carry over.
  for (unsigned before : {0644u, 0666u, 0755u, 0400u}) {
    const std::string path = dir / "existing.conf";
    // 5000 bytes is more than the rendered file, so any tail of the old content left behind would
    // show up as extra lines.
    WriteFile(path, std::string(5000, 'x'));
    ASSERT_EQ(chmod(path.c_str(), before), 0);
    ASSERT_EQ(ErrorOf(w.To(path)), "ok") << std::oct << before;
    EXPECT_EQ(FileMode(path), 0600u) << std::oct << before;
    EXPECT_EQ(Lines(ReadFile(path)).size(), 17u);
  }
  {
    // A umask of 0777 would remove every bit given at creation; the file still ends up 0600, so
    // its mode does not rest on the umask.
    ScopedUmask strict(0777);
    ASSERT_EQ(ErrorOf(w.To(dir / "strict.conf")), "ok");
    EXPECT_EQ(FileMode(dir / "strict.conf"), 0600u) << "the owner can read it back";
  }

  // A missing directory fails at creation, with the "failed to create" prefix around the open
  // error, and leaves nothing at the path.
  const std::string missing = dir / "no-such-dir/wg0.conf";
  EXPECT_EQ(ErrorOf(w.To(missing)), "failed to create wireguard config file " + missing +
                                        ": open " + missing + ": no such file or directory");
  EXPECT_FALSE(PathExists(missing));
  // Nothing but the files written above: no temporary file is left.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  // The three entries are new.conf, existing.conf and strict.conf.
  EXPECT_EQ(entries, 3u);
}

TEST(WriteWireGuardConfig, OnlyARegularFileIsReplaced) {
  // A named pipe or a device would take the key and keep nothing.
  TempDir dir;
  const std::string fifo = dir / "pipe";
  // A named pipe, a character device and a directory are each refused by their kind, and the
  // message names that kind.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(ErrorOf(Write{}.To(fifo)), "failed to create wireguard config file " + fifo + ": " +
                                           fifo + " is a named pipe, not a regular file");
  EXPECT_EQ(ErrorOf(Write{}.To("/dev/null")),
            "failed to create wireguard config file /dev/null: /dev/null is a character device, "
            "not a regular file");
  EXPECT_EQ(ErrorOf(Write{}.To(dir.Path())), "failed to create wireguard config file " +
                                                 dir.Path() + ": " + dir.Path() +
                                                 " is a directory, not a regular file");
}

// Refused here: empty, longer than 1024 bytes, ".", "..", and ids holding a blank, a tab, '/',
// '?', '#', '%', a backslash, NUL or U+00A0. The message escapes controls, backslash and
// non-ASCII. 1024 bytes is the longest id accepted.
TEST(WriteWireGuardConfig, TheConnectionIdMustComeBackUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "connection id is empty"},
      {std::string(1025, 'a'), "connection id is longer than 1024 bytes"},
      {" c0ffee", "connection id \" c0ffee\" is not a URL path segment"},
      {"c0\tffee", "connection id \"c0\\tffee\" is not a URL path segment"},
      {"a/../../settings", "connection id \"a/../../settings\" is not a URL path segment"},
      {"ab?x", "connection id \"ab?x\" is not a URL path segment"},
      {"ab#x", "connection id \"ab#x\" is not a URL path segment"},
      {"ab%2F", "connection id \"ab%2F\" is not a URL path segment"},
      {"a\\b", "connection id \"a\\\\b\" is not a URL path segment"},
      {std::string("ab\0cd", 5), "connection id \"ab\\x00cd\" is not a URL path segment"},
      {".", "connection id \".\" is not a URL path segment"},
      {"..", "connection id \"..\" is not a URL path segment"},
      {"ab\u00a0", "connection id \"ab\\u00a0\" is not a URL path segment"},
      {std::string(1024, 'a'), "ok"},
      {"c0ffee-1234_X.~!$&'()*+,;=:@", "ok"},
  };
  // All cases share one path; an accepted id replaces the file, and a refused one leaves it as it
  // was.
  TempDir dir;
  for (const auto& [id, message] : cases) {
    Write w;
    w.answer.ConnectionId = id;
    EXPECT_EQ(ErrorOf(w.To(dir / "wg0.conf")), message) << Quote(id);
  }
}

TEST(DisconnectedMarker, ReplacesTheWholeFile) {
  ScopedUmask mask(022);
  TempDir dir;
  // 35 bytes for the first line and 39 for the second, each with its line feed, make 74; pinning
  // the size catches any edit to the constant.
  ASSERT_EQ(kDisconnectedMarker.size(), 74u);

  ASSERT_EQ(ErrorOf(WriteDisconnectedMarker(dir / "new.conf")), "ok");
  EXPECT_EQ(ReadFile(dir / "new.conf"), kDisconnectedMarker);
  EXPECT_EQ(FileMode(dir / "new.conf"), 0600u);

  // Writing the marker over a full configuration leaves only the marker, still with mode 0600.
  ASSERT_EQ(ErrorOf(Write{}.To(dir / "wg0.conf")), "ok");
  ASSERT_EQ(ErrorOf(WriteDisconnectedMarker(dir / "wg0.conf")), "ok");
  EXPECT_EQ(ReadFile(dir / "wg0.conf"), kDisconnectedMarker);
  EXPECT_EQ(FileMode(dir / "wg0.conf"), 0600u);

  // The marker's errors carry no "failed to create" prefix, because WriteDisconnectedMarker
  // returns ReplaceFile's error as it is.
  const std::string missing = dir / "gone/wg0.conf";
  EXPECT_EQ(ErrorOf(WriteDisconnectedMarker(missing)),
            "open " + missing + ": no such file or directory");
  EXPECT_EQ(ErrorOf(WriteDisconnectedMarker(dir.Path())),
            dir.Path() + " is a directory, not a regular file");
}

TEST(ReadWireGuardConfig, RoundTripAndMarker) {
  TempDir dir;
  Write w;
  ASSERT_EQ(ErrorOf(w.To(dir / "wg0.conf")), "ok");
  auto read = ReadWireGuardConfig(dir / "wg0.conf");
  ASSERT_TRUE(read) << read.error().Error();
  EXPECT_EQ(read->ConnectionId, "c0ffee-1234");
  EXPECT_EQ(read->PresharedKey, kPresharedKey);
  EXPECT_EQ(read->WgUrl, kUrl);

  // Reading accepts an empty key, because ReadWireGuardConfig checks PresharedKey only when it is
  // not empty.
  w.answer.Peer.PresharedKey.clear();
  ASSERT_EQ(ErrorOf(w.To(dir / "wg0.conf")), "ok");
  read = ReadWireGuardConfig(dir / "wg0.conf");
  ASSERT_TRUE(read) << read.error().Error();
  EXPECT_EQ(read->PresharedKey, "");

  ASSERT_EQ(ErrorOf(WriteDisconnectedMarker(dir / "wg0.conf")), "ok");
  read = ReadWireGuardConfig(dir / "wg0.conf");
  ASSERT_TRUE(read) << read.error().Error();
  EXPECT_EQ(read->ConnectionId, kDisconnectedConnectionId);
  EXPECT_EQ(read->PresharedKey, "");
  EXPECT_EQ(read->WgUrl, "");
}

// Traced through TrimSpace and Recognise: Unicode white space is trimmed at both ends, a line
// matches by prefix, the value is all text after the first '=', trimmed again, and a later match
// overwrites an earlier one. So a bare "PresharedKey =" empties the key, and
// "#Quorvix-Connection-ID" does not match, since the prefix has a blank after '#'.
TEST(ReadWireGuardConfig, RecognisedLines) {
  const std::string id = "# Quorvix-Connection-ID = ";
  struct Case {
    const char* name;
    std::string content;
    std::string connectionId, presharedKey, url;
  } cases[] = {
      {"CRLF line ends",
       id + "abc\r\nPresharedKey = " + kPresharedKey + "\r\n# Quorvix-WgUrl = u\r\n", "abc",
       kPresharedKey, "u"},
      {"indented, Unicode blanks", " \t\u00a0" + id + "abc\u3000\u2003\n\v# Quorvix-WgUrl=u \f\n",
       "abc", "", "u"},
      {"no blank after '#'", "#Quorvix-Connection-ID = x\n" + id + "abc\n", "abc", "", ""},
      {"PresharedKey prefix counts", id + "a\nPresharedKeyX=" + kPresharedKey + "\n", "a",
       kPresharedKey, ""},
      {"last match wins",
       id + "first\nPresharedKey = " + kPresharedKey + "\n" + id + "second\nPresharedKey =\n",
       "second", "", ""},
      {"line without '=' sets nothing", id + "a\n# Quorvix-Connection-ID\n", "a", "", ""},
      {"value after the first '='", id + "a=b\n# Quorvix-WgUrl = https://h/p?x=1&y==2\n", "a=b", "",
       "https://h/p?x=1&y==2"},
      {"no line feed at the end", "[Interface]\n" + id + "abc", "abc", "", ""},
      {"binary lines are ignored",
       std::string("\0\xff\xfe\n", 4) + "\xff" + id + "x\n" + id + "abc\n", "abc", "", ""},
      {"65535-byte line", std::string(65535, 'x') + "\n" + id + "abc\n", "abc", "", ""},
  };
  // A line starting with a byte that is not white space, such as 0xff, fails every prefix and sets
  // nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "wg0.conf", c.content);
    auto read = ReadWireGuardConfig(dir / "wg0.conf");
    ASSERT_TRUE(read) << read.error().Error();
    EXPECT_EQ(read->ConnectionId, c.connectionId);
    EXPECT_EQ(read->PresharedKey, c.presharedKey);
    EXPECT_EQ(read->WgUrl, c.url);
  }
}

TEST(ReadWireGuardConfig, Failures) {
  const std::string id = "# Quorvix-Connection-ID = abc\n";
  const std::string notFound = "Quorvix-Connection-ID not found in config file";
  // The second id line has only blanks after '=', so it overwrites "abc" with an empty id. Line
  // length is checked as each chunk is appended: 65536 bytes is one over the limit, with or
  // without a final line feed, and 70000 bytes runs across two reads of 65536.
  const std::pair<std::string, std::string> cases[] = {
      {"", notFound},
      {"[Interface]\nPrivateKey = x\n", notFound},
      {id + "# Quorvix-Connection-ID =  \n", notFound},
      {"PresharedKey = !!\n", notFound},  // the id is checked first
      {id + "PresharedKey = " + kPresharedKey.substr(0, 43) + "\n",
       "invalid PresharedKey in config file (base64 decode failed): illegal base64 data at input "
       "byte 40"},
      {id + "PresharedKey = YWJjZGVmZ2hpamtsbW5vcA==\n",
       "invalid PresharedKey length in config file: got 16, expected 32"},
      {id + std::string(65536, 'x') + "\n",
       "error reading wireguard config file: line 2 is longer than 65535 bytes"},
      {std::string(70000, '#') + id,
       "error reading wireguard config file: line 1 is longer than 65535 bytes"},
      {id + std::string(65536, 'x'),
       "error reading wireguard config file: line 2 is longer than 65535 bytes"},
  };
  for (const auto& [content, message] : cases) {
    TempDir dir;
    WriteFile(dir / "wg0.conf", content);
    auto read = ReadWireGuardConfig(dir / "wg0.conf");
    ASSERT_FALSE(read) << content.substr(0, 80);
    EXPECT_EQ(read.error().Error(), message);
  }

  TempDir dir;
  const std::string missing = dir / "wg0.conf";
  // A missing file fails at open, and the open error is wrapped with "could not open".
  auto read = ReadWireGuardConfig(missing);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Error(), "could not open wireguard config file " + missing + ": open " +
                                      missing + ": no such file or directory");
  // Only a regular file is read, and nothing waits for a pipe's writer.
  read = ReadWireGuardConfig(dir.Path());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Error(), "could not open wireguard config file " + dir.Path() + ": " +
                                      dir.Path() + " is a directory, not a regular file");
  const std::string fifo = dir / "pipe";
  // The reader opens with O_NONBLOCK, so open returns even with no writer, and fstat then refuses
  // the pipe.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  read = ReadWireGuardConfig(fifo);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Error(), "could not open wireguard config file " + fifo + ": " + fifo +
                                      " is a named pipe, not a regular file");
}

// Whatever the provider answers, the result is a refusal or a file of exactly
// 17 lines: nothing in an answer can add a line of its own.
TEST(WriteWireGuardConfig, ArbitraryAnswersNeverAddLines) {
  // The fixed seed makes every run try the same 1000 answers, so a failure reproduces.
  std::mt19937 rng(11);
  const std::string pieces[] = {"\n",         "\r", ":", ".", "1", "0",      "255",
                                "::",         "%s", "%", "=", " ", "\u00a0", std::string(1, '\0'),
                                "PostUp = x", "["};
  // Leaves the value unchanged seven times in eight; otherwise it inserts pieces at random places.
  // For example, a "\n" inserted into the connection id makes CheckSingleLine refuse the write.
  auto junk = [&](std::string base) {
    if (rng() % 8 != 0) return base;  // most fields stay valid, so some writes succeed
    // rng() % 4 gives 0 to 3, and the loop runs down to 0 inclusive, so one to four pieces are
    // inserted.
    for (int i = rng() % 4; i >= 0; --i) base.insert(rng() % (base.size() + 1), pieces[rng() % 16]);
    return base;
  };
  TempDir dir;
  const std::string path = dir / "wg0.conf";
  int written = 0;
  for (int n = 0; n < 1000; ++n) {
    Write w;
    w.answer.ConnectionId = junk(w.answer.ConnectionId);
    w.answer.Interface.Address = junk(w.answer.Interface.Address);
    // The second entry stays empty unless junk adds to it; empty entries are accepted, as "DNS
    // entries are not examined" shows.
    w.answer.Interface.DNS = {junk("10.64.0.1"), junk("")};
    w.answer.Peer.PublicKey = junk(w.answer.Peer.PublicKey);
    w.answer.Peer.PresharedKey = junk(w.answer.Peer.PresharedKey);
    w.answer.Peer.Endpoint = junk(w.answer.Peer.Endpoint);
    w.url = junk(w.url);
    w.postUp = junk("ip route add %s/32");
    w.ignoreDNS = rng() % 2;
    // A refused write is not read back, because it leaves the previous file in place.
    if (!w.To(path)) continue;
    ++written;
    std::string text = ReadFile(path);
    ASSERT_EQ(Lines(text).size(), 17u) << text;
    // Lines splits only on '\n', so a stray '\r' is checked here on its own.
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  }
  EXPECT_GT(written, 100);  // the loop did exercise the writer
}

TEST(ReadWireGuardConfig, ArbitraryContentGivesAResultOrAKnownError) {
  // The fixed seed makes every run build the same 400 contents.
  std::mt19937 rng(13);
  const std::string pieces[] = {"\n",
                                "\r\n",
                                "# Quorvix-Connection-ID = ",
                                "# Quorvix-WgUrl=",
                                "PresharedKey =",
                                kPresharedKey,
                                "=",
                                " ",
                                "\u2028",
                                std::string(1, '\0'),
                                "\xff\xfe",
                                std::string(40000, 'x')};
  // Error prefixes a regular file just written can give; open and stat errors are not expected
  // here.
  const std::string known[] = {"Quorvix-Connection-ID not found in config file",
                               "invalid PresharedKey in config file (base64 decode failed): ",
                               "invalid PresharedKey length in config file: got ",
                               "error reading wireguard config file: line "};
  TempDir dir;
  const std::string path = dir / "wg0.conf";
  for (int n = 0; n < 400; ++n) {
    std::string content;
    // Zero to eleven pieces, so the content can be empty, which gives the not-found error; two
    // 40000-byte pieces in a row go over the line limit.
    for (int i = rng() % 12; i > 0; --i) content += pieces[rng() % 12];
    WriteFile(path, content);
    auto read = ReadWireGuardConfig(path);
    if (read) {
      // ReadWireGuardConfig refuses an empty id, so any success must carry one.
      EXPECT_FALSE(read->ConnectionId.empty());
      continue;
    }
    bool isKnown = false;
    for (const auto& prefix : known) isKnown = isKnown || read.error().Error().starts_with(prefix);
    EXPECT_TRUE(isKnown) << read.error().Error();
  }
}
