#include "agent/OutputFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "agent/Options.h"

namespace Agent {

namespace {

// The path's folder ("." for a bare name) and its last part.
std::pair<std::string, std::string> split(std::string const& path) {
  std::size_t const slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool same(struct stat const& a, struct stat const& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name no one guesses: ".cmicdma-" and 12 random hexadecimal digits. Short, so that a target
// whose own name is near the system's limit still has room beside it.
std::string randomName() {
  unsigned char bytes[6] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  }
  char out[32];
  std::snprintf(out, sizeof out, ".cmicdma-%02x%02x%02x%02x%02x%02x.tmp", bytes[0], bytes[1],
                bytes[2], bytes[3], bytes[4], bytes[5]);
  return out;
}

bool beginsWith(int fd, std::string_view signature) {
  std::string head(signature.size(), '\0');
  ssize_t const n = ::pread(fd, head.data(), head.size(), 0);
  return n == static_cast<ssize_t>(head.size()) && head == signature;
}

}  // namespace

FileIdentity fileIdentity(std::string const& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {st.st_dev, st.st_ino, ""};
  auto const [folder, name] = split(path);
  if (::stat(folder.c_str(), &st) == 0) return {st.st_dev, st.st_ino, name};
  return {0, 0, path};  // a folder that cannot be reached: the opening says why
}

OutputFile::OutputFile(std::string option, std::string path, std::string_view signature)
    : option_(std::move(option)), path_(std::move(path)), signature_(signature) {
  auto const [folder, name] = split(path_);
  name_ = name;
  if (name_.empty() || name_ == "." || name_ == "..")
    throw OptionError(option_ + ": " + path_ + " names a folder, not a file");
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0)
    throw OptionError(option_ + ": cannot write " + path_ + ": the folder " + folder + ": " +
                      std::strerror(errno));
  struct stat st;
  if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode))
      throw OptionError(refusal("is a symbolic link; it is left as it is (name the file itself)"));
    if (!S_ISREG(st.st_mode)) throw OptionError(refusal("is not a regular file"));
    identity_ = {st.st_dev, st.st_ino, ""};
    if (st.st_size > 0) {
      // O_NONBLOCK: the file may have become a FIFO since the look above.
      int const fd =
          ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0)
        throw OptionError(option_ + ": cannot read " + path_ + ": " + std::strerror(errno));
      bool const ours = beginsWith(fd, signature_);
      ::close(fd);
      if (!ours)
        throw OptionError(refusal(
            "exists and was not written by cmicdma-agent; it is left as it is (name another "
            "file, or remove it)"));
    }
  } else if (errno == ENOENT) {
    if (::fstat(folder_, &st) != 0)
      throw OptionError(option_ + ": cannot write " + path_ + ": " + std::strerror(errno));
    identity_ = {st.st_dev, st.st_ino, name_};
  } else {
    throw OptionError(option_ + ": cannot write " + path_ + ": " + std::strerror(errno));
  }
  if (::faccessat(folder_, ".", W_OK | X_OK, AT_EACCESS) != 0)
    throw OptionError(option_ + ": cannot write " + path_ + ": the folder " + folder +
                      " takes no new file: " + std::strerror(errno));
}

OutputFile::~OutputFile() {
  dropVersion();
  if (held_ >= 0 && placeholder_) {
    // The empty file claim() made, when it is still the one at the name: nothing was written.
    struct stat mine, now;
    if (::fstat(held_, &mine) == 0 &&
        ::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same(mine, now) &&
        now.st_size == 0)
      ::unlinkat(folder_, name_.c_str(), 0);
  }
  if (held_ >= 0) ::close(held_);
  if (folder_ >= 0) ::close(folder_);
}

std::string OutputFile::refusal(std::string const& what) const {
  return option_ + ": " + path_ + " " + what;
}

std::string OutputFile::lockHolder(struct stat const& refused) const {
  // The holder may put a new file at the name at any moment (the metrics file is replaced every
  // few seconds): its lock is looked for on the file refused and on each file found at the name
  // since, a few times over, so that a replacement between a look at the name and the read of
  // the lock table does not hide it.
  std::vector<struct stat> files{refused};
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat now;
    if (::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        std::none_of(files.begin(), files.end(),
                     [&](struct stat const& st) { return same(st, now); }))
      files.push_back(now);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      char kind[16] = {};
      int pid = 0;
      unsigned major = 0, minor = 0;
      unsigned long long inode = 0;
      if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &major, &minor,
                      &inode) != 5)
        continue;
      if (std::strcmp(kind, "FLOCK") != 0 || pid <= 0 || pid == ::getpid()) continue;
      bool const held = std::any_of(files.begin(), files.end(), [&](struct stat const& st) {
        return inode == st.st_ino && major == ::major(st.st_dev) && minor == ::minor(st.st_dev);
      });
      if (!held) continue;
      std::string comm;
      std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
      return " (pid " + std::to_string(pid) + (comm.empty() ? "" : ", " + comm) + ")";
    }
  }
  return "";
}

void OutputFile::claim() {
  if (held_ >= 0) return;
  for (int attempt = 0; attempt < 100 && held_ < 0; ++attempt) {
    bool made = false;
    int fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::openat(folder_, name_.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
      if (fd < 0 && errno == EEXIST) continue;  // made by someone else meanwhile: look again
      made = fd >= 0;
    }
    if (fd < 0) {
      if (errno == ELOOP)
        throw OptionError(
            refusal("is a symbolic link; it is left as it is (name the file itself)"));
      throw OptionError(option_ + ": cannot write " + path_ + ": " + std::strerror(errno));
    }
    struct stat st, now;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      throw OptionError(refusal("is not a regular file"));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int const e = errno;
      ::close(fd);
      if (e == EWOULDBLOCK)
        throw OptionError(refusal("is being written by another process" + lockHolder(st) +
                                  "; it is left as it is"));
      throw OptionError(option_ + ": cannot lock " + path_ + ": " + std::strerror(e));
    }
    // Locked: but a writer that held it may have renamed a new file over the name meanwhile.
    if (::fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same(st, now)) {
      ::close(fd);
      continue;
    }
    if (!made && st.st_size > 0 && !beginsWith(fd, signature_)) {
      ::close(fd);
      throw OptionError(refusal(
          "exists and was not written by cmicdma-agent; it is left as it is (name another file, "
          "or remove it)"));
    }
    held_ = fd;
    placeholder_ = made;
  }
  if (held_ < 0)
    throw OptionError(refusal("keeps being replaced by another process; it is left as it is"));
  std::string why;
  if (begin(why) < 0) throw OptionError(option_ + ": cannot write " + path_ + ": " + why);
}

void OutputFile::dropVersion() {
  if (version_ >= 0) ::close(version_);
  version_ = -1;
  if (!versionName_.empty()) ::unlinkat(folder_, versionName_.c_str(), 0);
  versionName_.clear();
}

int OutputFile::begin(std::string& why) {
  dropVersion();
  int fd = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // No unnamed files on this filesystem: a fresh name nobody else made.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      std::string const name = randomName();
      fd = ::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
      if (fd >= 0) versionName_ = name;
      if (fd < 0 && errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    why = std::string("cannot lock a new file: ") + std::strerror(errno);
    ::close(fd);
    dropVersion();
    return -1;
  }
  version_ = fd;
  return fd;
}

std::string OutputFile::commit() {
  if (version_ < 0) return "nothing to write";
  std::string name = versionName_;
  if (name.empty()) {
    // An unnamed file gets a fresh name first: a link cannot replace the file at the target.
    std::string const self = "/proc/self/fd/" + std::to_string(version_);
    int e = EEXIST;
    for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
      name = randomName();
      e = ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                          : errno;
    }
    if (e != 0) return std::strerror(e);
  }
  if (::renameat(folder_, name.c_str(), folder_, name_.c_str()) != 0) {
    int const e = errno;
    ::unlinkat(folder_, name.c_str(), 0);
    versionName_.clear();
    return std::strerror(e);
  }
  versionName_.clear();
  // The new file at the name is locked already; the old one (now nameless) is let go.
  if (held_ >= 0) ::close(held_);
  held_ = version_;
  version_ = -1;
  placeholder_ = false;
  return "";
}

}  // namespace Agent
