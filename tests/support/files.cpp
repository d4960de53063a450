/*
 * TempDir creates a uniquely named directory with mkdtemp and deletes it recursively when
 * destroyed. The free functions write, read and inspect whole files through POSIX calls. WriteFile
 * throws when it cannot open the file. ReadFile, PathExists and FileMode report failure through
 * their return values instead.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place, so tmpl holds the
  // created path afterwards.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quorvix-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked directories are skipped so that chmod cannot reach outside the tree. A walk error
    // ends the loop silently.
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  // The iterator does not visit the root itself, so it is unlocked separately.
  chmod(path_.c_str(), 0700);
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, std::string_view content, unsigned mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // `mode` only takes effect when O_CREAT creates the file, and the umask still applies. An
  // existing file keeps its bits but is truncated.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < content.size()) {
    // The loop handles partial writes and stops on an error or a zero-byte write.
    ssize_t n = write(fd, content.data() + off, content.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(fd);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symlink counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

unsigned FileMode(const std::string& path) {
  struct stat st;
  // stat follows links. The mask keeps the permission, setuid, setgid and sticky bits and drops
  // the file type.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
