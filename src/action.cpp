/*
 * Makes a relative path absolute by joining it to the working directory; if getcwd fails, the path
 * comes back unchanged.
 */
#include "action.h"

#include <unistd.h>

std::string AbsolutePath(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::string cwd(4096, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  cwd.resize(cwd.find('\0'));
  // With "/" as the working directory, "wg0.conf" gives "/wg0.conf" rather than "//wg0.conf".
  return (cwd == "/" ? "" : cwd) + "/" + path;
}
