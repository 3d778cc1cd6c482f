#include "agent/Output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/Options.h"

namespace Agent {

int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t const n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int writeStdout(std::string_view text, std::string const& what) {
  int const e = writeAll(1, text);
  if (e == 0) return 0;
  if (e == EPIPE) return kExitClosedPipe;
  std::string const line =
      "cmicdma-agent: cannot write " + what + " to stdout: " + std::strerror(e) + "\n";
  (void)writeAll(2, line);
  return 1;
}

void checkOurs(std::string const& option, std::string const& path, std::string_view signature) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;  // made when written (a bad folder shows then)
  if (!S_ISREG(st.st_mode))
    throw OptionError(option + ": " + path + " is not a regular file; it is left as it is");
  if (st.st_size == 0) return;
  // O_NONBLOCK: the file may have become a FIFO since the look above.
  int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw OptionError(option + ": cannot read " + path + ": " + std::strerror(errno));
  std::string head(signature.size(), '\0');
  ssize_t const n = ::pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(head.size()) || head != signature)
    throw OptionError(option + ": " + path +
                      " exists and was not written by cmicdma-agent; it is left as it is (name "
                      "another file, or remove it)");
}

}  // namespace Agent
