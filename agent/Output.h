// Output: the agent's writes of what a person or a script reads (the summary, the JSON, help
// and version texts), each checked to its last byte. A failed write is an error: main() says
// so on stderr and exits 1 (kExitFault), except a closed pipe, which ends it as SIGPIPE would,
// with 141 and no word, once the run has cleaned up.
#pragma once

#include <string>
#include <string_view>

namespace Agent {

inline constexpr int kExitClosedPipe = 128 + 13;  // as a shell shows a death by SIGPIPE

// Writes all of `text` to `fd`, retrying after signals; 0 or the errno of the failure.
int writeAll(int fd, std::string_view text);

// Writes `text` to stdout; returns the exit status to use: 0 when written, kExitClosedPipe for
// a closed pipe, 1 with a line on stderr naming `what` and the reason otherwise.
int writeStdout(std::string_view text, std::string const& what);

// Before an output file a person names (`option`) is written: a path that exists and is not a
// regular file, or a regular file with content that does not begin with `signature` (one the
// agent did not write), is refused with OptionError, and left as it was. A missing or empty
// file, or one of the agent's own, may be replaced.
void checkOurs(std::string const& option, std::string const& path, std::string_view signature);

}  // namespace Agent
