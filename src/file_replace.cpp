#include "file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "signals.h"

namespace {

// Slots of the files a signal must not leave behind.
constexpr int kTempSlot = 0;
constexpr int kLockSlot = 1;

// The directory part of a path ("." for a bare name).
std::string DirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<name><suffix>", hidden beside the file.
std::string Sibling(const std::string& path, std::string_view suffix) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + "." + BaseName(path) + std::string(suffix);
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The name mkostemp gives a replacement of `base`: ".<base>." and six
// letters or digits.
bool IsReplacementName(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 8 || !name.starts_with('.') ||
      name.substr(1, base.size()) != base || name[base.size() + 1] != '.') {
    return false;
  }
  for (char c : name.substr(base.size() + 2)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Replacements are made only under the lock, so while we hold it any that
// exist were left by a run that was killed before it could remove them. One
// may hold a private key.
void RemoveStaleReplacements(const std::string& target) {
  const std::string dir = DirName(target);
  const std::string base = BaseName(target);
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return;
  while (const dirent* e = readdir(d.get())) {
    if (!IsReplacementName(e->d_name, base)) continue;
    struct stat st;
    if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == geteuid()) {
      unlinkat(dirfd(d.get()), e->d_name, 0);
    }
  }
}

Result<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Fail(PathError("readlink", path, errno));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Status WriteAll(int fd, std::string_view data, const std::string& shown) {
  off_t offset = 0;
  while (!data.empty()) {
    const ssize_t n = pwrite(fd, data.data(), data.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", shown, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

}  // namespace

ErrorValue NotARegularFile(const std::string& path, mode_t mode) {
  return ErrorValue(path + " is " + KindOf(mode) + ", not a regular file");
}

Result<std::string> ResolveReplaceTarget(const std::string& path) {
  std::string current = path;
  // As many links as the kernel itself follows in one path.
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      // A missing file is made where it is named; a missing directory shows
      // when the new file is created there.
      if (errno == ENOENT) return current;
      return Fail(PathError("stat", current, errno));
    }
    if (S_ISREG(st.st_mode)) return current;
    if (!S_ISLNK(st.st_mode)) return Fail(NotARegularFile(current, st.st_mode));

    const std::string dir = DirName(current);
    struct stat dirSt;
    if (stat(dir.c_str(), &dirSt) != 0) return Fail(PathError("stat", dir, errno));
    // Where anyone may create links, only a link of our own or of the
    // directory's owner is trusted to name the file we write a key into.
    const bool shared = (dirSt.st_mode & S_ISVTX) != 0 && (dirSt.st_mode & S_IWOTH) != 0;
    if (shared && st.st_uid != geteuid() && st.st_uid != dirSt.st_uid) {
      return Fail("refusing to follow the symbolic link " + current +
                  ": it belongs to another user and lies in the shared directory " + dir);
    }
    Result<std::string> next = ReadLink(current);
    if (!next) return Fail(next.error());
    current = next->starts_with('/') ? *next : dir + "/" + *next;
  }
  return Fail(PathError("stat", path, ELOOP));
}

Result<FileLock> FileLock::Acquire(const std::string& target, const std::string& shown) {
  const std::string path = Sibling(target, ".lock");
  // The lock file is removed by whoever held it last; a run that opened the
  // old one just before it went would lock a file nobody else sees, so the
  // lock only counts when the name still leads to the locked file.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
      return Fail(ErrorValue::Wrap("cannot lock " + shown, PathError("open", path, errno)));
    struct stat held;
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      return Fail("cannot lock " + shown + ": " + path + " is not a regular file");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) {
        return Fail("another quorvix-wg run is using " + shown + " (it holds " + path +
                    "); try again when it has finished");
      }
      return Fail(ErrorValue::Wrap("cannot lock " + shown, PathError("lock", path, err)));
    }
    struct stat named;
    if (stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      SetCleanupPath(kLockSlot, path);
      RemoveStaleReplacements(target);
      return FileLock(fd, path);
    }
    close(fd);
  }
  return Fail("cannot lock " + shown + ": " + path + " keeps changing");
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  // Removed while still held, so that nobody locks it in between.
  unlink(path_.c_str());
  SetCleanupPath(kLockSlot, "");
  close(fd_);
}

Result<FileReplacement> FileReplacement::Create(const std::string& target, const std::string& shown,
                                                size_t reserve) {
  std::string temp = Sibling(target, ".XXXXXX");
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", shown, errno));
  FileReplacement file(fd, temp, target, shown);
  SetCleanupPath(kTempSlot, temp);
  // mkostemp's 0600 is still subject to the umask; the owner must be able
  // to read the file back.
  if (fchmod(fd, 0600) != 0) return Fail(PathError("chmod", shown, errno));
  // Space is taken now (beyond the end, so the file still reads as empty):
  // a full disk then shows before the provider registers anything.
  if (reserve > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(reserve)) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return Fail(PathError("reserve space for", shown, errno));
  }
  return file;
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      tempPath_(std::move(other.tempPath_)),
      target_(std::move(other.target_)),
      shown_(std::move(other.shown_)) {}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
  if (fd_ < 0) return;
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  SetCleanupPath(kTempSlot, "");
  close(fd_);
  fd_ = -1;
}

Status FileReplacement::Commit(std::string_view content) {
  if (fd_ < 0) return Fail("write " + shown_ + ": the new file is gone");
  if (auto s = WriteAll(fd_, content, shown_); !s) {
    Discard();
    return s;
  }
  if (fsync(fd_) != 0) {
    const int err = errno;
    Discard();
    return Fail(PathError("sync", shown_, err));
  }
  if (rename(tempPath_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    Discard();
    return Fail(PathError("rename", shown_, err));
  }
  tempPath_.clear();  // it is the target now
  Discard();
  // Makes the rename itself durable. The new file is in place whatever this
  // says, so a failure here is no reason to report the write as failed.
  const int dir = open(DirName(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return {};
}

Status ReplaceFile(const std::string& path, std::string_view content) {
  Result<std::string> target = ResolveReplaceTarget(path);
  if (!target) return Fail(target.error());
  Result<FileReplacement> file = FileReplacement::Create(*target, path, content.size());
  if (!file) return Fail(file.error());
  return file->Commit(content);
}
