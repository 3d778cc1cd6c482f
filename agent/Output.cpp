/*
 * Sends text straight to a descriptor with write(2), looping until none is left, and turns the
 * errno of a failure into an exit status.
 */
#include "agent/Output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Agent {

int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t const n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write is no error: only the unsent tail goes round again.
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

}  // namespace Agent
