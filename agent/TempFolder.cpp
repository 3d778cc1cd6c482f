/*
 * Makes a uniquely named directory and later empties and deletes it; a non-empty path_ means there
 * is still something to remove.
 */
#include "agent/TempFolder.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Agent {

TempFolder::TempFolder(std::string const& prefix) {
  char const* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
  // mkdtemp() replaces the X's in place, so on success pattern holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                             std::strerror(errno) + " (TMPDIR names where it goes)");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  remove();
}

bool TempFolder::remove() {
  if (path_.empty()) return true;
  if (DIR* d = ::opendir(path_.c_str()); d != nullptr) {
    while (dirent const* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      ::unlink((path_ + "/" + e->d_name).c_str());
    }
    ::closedir(d);
  }
  // A folder already gone counts as removed; any other failure keeps path_, so a later call tries
  // again.
  if (::rmdir(path_.c_str()) != 0 && errno != ENOENT) return false;
  path_.clear();
  return true;
}

}  // namespace Agent
