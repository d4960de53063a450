// Replacing a file so that a crash or a failed write never leaves it half
// written, and a lock that keeps a second run of the program away from it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "error.h"

// "<path> is a named pipe, not a regular file", and the like for `mode`.
ErrorValue NotARegularFile(const std::string& path, mode_t mode);

// The file that replacing `path` would replace: `path` itself, or, while it
// is a symbolic link, what the link names, followed only where the kernel's
// protected_symlinks rule would follow it (the link is not in a sticky
// world-writable directory, or it belongs to us or to that directory's
// owner). The file need not exist; something that exists and is not a
// regular file is refused.
Result<std::string> ResolveReplaceTarget(const std::string& path);

// An exclusive lock on a file, held through ".<name>.lock" beside it (the
// file itself is replaced, so it cannot carry the lock). Taken at once or
// not at all; released, and the lock file removed, when the object goes.
// Taking it removes what a killed run left of its replacements of the file.
class FileLock {
 public:
  // `target` as ResolveReplaceTarget gave it; `shown` names it in messages.
  static Result<FileLock> Acquire(const std::string& target, const std::string& shown);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  FileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The new content of a file, written to a file of its own beside the target
// (mode 0600, owned by the running user) and renamed over the target only
// once it is safely on disk. Until then the target keeps its old content,
// and an uncommitted replacement removes its file when it goes.
class FileReplacement {
 public:
  // Creates the new file now, reserving `reserve` bytes for it, so that a
  // missing or read-only directory or a full disk shows before anything
  // else is done. `target` as ResolveReplaceTarget gave it; `shown` names it
  // in messages.
  static Result<FileReplacement> Create(const std::string& target, const std::string& shown,
                                        size_t reserve);
  FileReplacement(FileReplacement&& other) noexcept;
  FileReplacement& operator=(FileReplacement&&) = delete;
  ~FileReplacement();

  // Writes the content, flushes it to disk, renames the new file over the
  // target and flushes the directory. Once only.
  Status Commit(std::string_view content);

 private:
  FileReplacement(int fd, std::string tempPath, std::string target, std::string shown)
      : fd_(fd),
        tempPath_(std::move(tempPath)),
        target_(std::move(target)),
        shown_(std::move(shown)) {}
  void Discard();

  int fd_ = -1;
  std::string tempPath_;
  std::string target_;
  std::string shown_;
};

// Writes the whole content to `path` through a FileReplacement: the file is
// replaced at once or not at all.
Status ReplaceFile(const std::string& path, std::string_view content);
