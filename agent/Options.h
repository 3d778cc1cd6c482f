// The host agent's options. parseOptions() turns a command line into AgentOptions or throws
// OptionError with a one-line message that names the option; main() prints it and exits 2.
// Every value is checked here as far as the option alone allows (ranges, numbers that are
// numbers, a --pull that names a chip of the run); combinations that no chip can run are
// refused when the system is planned (agent/Run.h), with the same kind of message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Agent {

class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Pull {
  std::string chip;         // a chip name, e.g. "fe1600-0"
  std::uint64_t after = 0;  // remove its window after this many of its requests completed
};

struct AgentOptions {
  bool shell = false;              // `cmicdma-agent shell`
  std::vector<std::string> kinds;  // arad, fe1600, fe3200 (in the order given)
  unsigned chipsEach = 1;          // chips of each kind
  std::uint64_t requests = 15000;  // per chip: a few seconds in all
  std::uint32_t entriesMin = 1;
  std::uint32_t entriesMax = 256;
  std::uint32_t entrySize = 16;  // bytes
  unsigned blockingPercent = 10;
  unsigned outstanding = 4;            // configs a client keeps in flight per chip
  double latencyPerEntry = 0.0000007;  // seconds, the model's and the engine's estimate
  double failRate = 0.0;
  double stallRate = 0.0;
  std::vector<Pull> pulls;
  std::uint64_t seed = 1;
  std::string trace;    // ZEL_TRACE syntax
  std::string ravelog;  // ring file
  bool json = false;
  bool progress = true;  // progress bar on a terminal

  // Chip names in creation order: "<kind>-<n>".
  std::vector<std::string> chipNames() const;
};

AgentOptions parseOptions(int argc, char const* const* argv);
std::string usage();

}  // namespace Agent
