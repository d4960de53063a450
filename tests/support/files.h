// Files for tests: a throwaway directory, and whole files written and read
// in one call.
#pragma once

#include <string>
#include <string_view>

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path()/name
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Writes a file (creating parent directories); mode applies to new files.
void WriteFile(const std::string& path, std::string_view content, unsigned mode = 0644);
// The whole file, or an empty text when it cannot be read.
std::string ReadFile(const std::string& path);
// Whether something exists at the path.
bool PathExists(const std::string& path);
// The permission bits (07777) of what is at the path, or 0 when nothing is.
unsigned FileMode(const std::string& path);
