// Output: the agent's writes of what a person or a script reads (the summary, the JSON, help
// and version texts), each checked to its last byte. A failed write is an error: main() says
// so on stderr and exits 1 (kExitFault), except a closed pipe, which ends it as SIGPIPE would,
// with 141 and no word, once the run has cleaned up.
#pragma once

#include <string>
#include <string_view>

namespace Agent {

// The agent's exit statuses (agent/Run.h says when each is given); 128+N after signal N.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFault = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitClosedPipe = 128 + 13;  // as a shell shows a death by SIGPIPE

// Writes all of `text` to `fd`, retrying after signals; 0 or the errno of the failure.
int writeAll(int fd, std::string_view text);

// Writes `text` to stdout; returns the exit status to use: 0 when written, kExitClosedPipe for
// a closed pipe, 1 with a line on stderr naming `what` and the reason otherwise.
int writeStdout(std::string_view text, std::string const& what);

}  // namespace Agent
