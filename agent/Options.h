// The host agent's options. parseOptions() turns a command line into AgentOptions or throws
// OptionError with a one-line message that names the option at fault; main() prints it with a
// pointer to --help and exits 2. The workload (`cmicdma-agent [OPTIONS]`) and the shell
// (`cmicdma-agent shell [OPTIONS]`) take different sets: the shell takes only what builds the
// system (chips, entry size, the models' latency and faults, seed, traces, the ring file), and
// refuses the workload's own options rather than ignore them.
//
// Every value is checked here as far as the options allow (numbers that are numbers within
// their bounds, a --pull that names a chip of the run and can happen within --requests);
// combinations that no chip can run are refused when the system is planned (agent/Run.h), and
// files when they are opened, with the same kind of message. Options that are valid but cannot
// all take effect (a trace facility that does not exist) give a warning instead.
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
  std::string trace;           // ZEL_TRACE syntax
  std::string ravelog;         // ring file
  bool ravelogFresh = false;   // empty an existing ring instead of continuing it
  std::string timeline;        // trace-event JSON file, written as the run goes
  std::string metrics;         // Prometheus text file, replaced atomically
  double metricsInterval = 5;  // seconds between two writes of the metrics file
  bool json = false;
  bool progress = true;  // progress bar on a terminal

  // Options given on the command line, by their long names ("--outstanding"), in order.
  std::vector<std::string> given;
  // Options that are valid but cannot all take effect, one line each, for stderr.
  std::vector<std::string> warnings;
  // --help or --version: the text to print on stdout before exiting 0 without running, and
  // what it is ("the help text", "the version"), for a message when it cannot be written.
  std::string info;
  std::string infoName;

  // Chip names in creation order: "<kind>-<n>".
  std::vector<std::string> chipNames() const;
  bool wasGiven(std::string const& option) const;
};

AgentOptions parseOptions(int argc, char const* const* argv);
// The help text of the workload, or of the shell.
std::string usage(bool shell = false);
// "cmicdma-agent 0.1.0": the first line of --version.
std::string versionLine();
// What main() adds to an OptionError's line: where the options are described.
std::string helpHint(bool shell);
// The trace facilities the system writes to, for --trace and its warnings.
std::vector<std::string> traceFacilityNames();

}  // namespace Agent
