// The writer and the reader together: whatever the writer accepts, the
// reader must give back (connection id and URL trimmed of white space, the
// preshared key unchanged); an id that is empty once trimmed must fail the
// read. The input holds the values separated by NULs, DNS entries by ";";
// the flags field's first byte has bit 0 for ignoring DNS, bit 1 for NAT_FW.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_input.h"
#include "text.h"
#include "wireguard_config.h"

namespace {

// White space in the Unicode sense, as the reader trims it.
bool IsSpace(long c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string Trim(std::string_view text) {
  size_t begin = text.size(), end = 0;
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    if (!IsSpace(DecodeUtf8(text.substr(i), len))) {
      begin = std::min(begin, i);
      end = i + len;
    }
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : "";
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    text.remove_prefix(at == std::string_view::npos ? text.size() : at + 1);
  }
  return parts;
}

// The writer replaces its file by renaming a new one over it, so the file
// must live in a real directory: one of our own, in memory where the
// machine has /dev/shm, removed when the run ends.
class ScratchFile {
 public:
  ScratchFile() {
    const char* base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::getenv("TMPDIR");
    std::string dir =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quorvix-fuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    dir_ = dir;
    path_ = dir + "/wg0.conf";
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& Path() const { return path_; }
  void Clear() const { unlink(path_.c_str()); }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScratchFile file;
  std::vector<std::string> f = Fields(AsText(data, size), 11);
  const std::string& privateKey = f[0];
  const std::string& url = f[1];
  ResponseBody answer;
  answer.ConnectionId = f[2];
  answer.Interface.Address = f[3];
  answer.Interface.DNS = Split(f[4], ';');
  answer.Peer.PublicKey = f[5];
  answer.Peer.Endpoint = f[6];
  answer.Peer.PresharedKey = f[7];
  const unsigned flags = f[8].empty() ? 0 : static_cast<unsigned char>(f[8][0]);
  answer.Peer.NATFW = (flags & 2) != 0;
  const bool ignoreDNS = (flags & 1) != 0;

  file.Clear();
  if (!WriteWireGuardConfig(file.Path(), privateKey, url, answer, ignoreDNS, f[9], f[10])) {
    return 0;
  }
  Result<WireGuardConnectionDetails> read = ReadWireGuardConfig(file.Path());
  if (Trim(answer.ConnectionId).empty()) {
    FUZZ_CHECK(!read && read.error().Error() == "Quorvix-Connection-ID not found in config file");
    return 0;
  }
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->ConnectionId == Trim(answer.ConnectionId));
  FUZZ_CHECK(read->WgUrl == Trim(url));
  FUZZ_CHECK(read->PresharedKey == answer.Peer.PresharedKey);
  return 0;
}
