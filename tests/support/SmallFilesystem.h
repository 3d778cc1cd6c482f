// A small, real filesystem for tests of what happens when a disk is full: a tmpfs of a given
// size mounted on a fresh directory, in a mount namespace of the test process's own (so that
// nothing of it is seen outside, and it goes when the process ends). Mounting needs the right
// to; where it is missing, available() is false and why() says what failed, and the test skips.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testing_support {

class SmallFilesystem {
 public:
  explicit SmallFilesystem(std::size_t bytes) {
    char dir[] = "/tmp/cmicdma-smallfs-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
      why_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    dir_ = dir;
    if (!ownNamespace()) return;
    std::string const options = "size=" + std::to_string(bytes);
    if (::mount("cmicdma-test", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mount tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  SmallFilesystem(SmallFilesystem const&) = delete;
  SmallFilesystem& operator=(SmallFilesystem const&) = delete;

  bool available() const { return mounted_; }
  std::string const& why() const { return why_; }
  std::string path(std::string const& name) const { return dir_ + "/" + name; }

  // Writes a file of zeros until the filesystem has no room left; returns its size.
  std::size_t fill(std::string const& name = "filler") const {
    FILE* f = std::fopen(path(name).c_str(), "wb");
    if (f == nullptr) return 0;
    std::vector<char> const block(4096, 0);
    std::size_t total = 0;
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0)
      total += block.size();
    std::fclose(f);
    return total;
  }

 private:
  bool ownNamespace() {
    static int const result = [] {
      if (::unshare(CLONE_NEWNS) != 0) return errno;
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
      return 0;
    }();
    if (result != 0) why_ = std::string("a mount namespace of its own: ") + std::strerror(result);
    return result == 0;
  }

  std::string dir_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace testing_support
