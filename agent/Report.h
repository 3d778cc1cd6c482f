// What a run of the agent found, per chip, and its two renderings: a table for people and one
// JSON object for scripts (`--json`). Both show the same figures; the table rounds sizes for
// reading, the JSON gives exact bytes and microseconds and records the version, the seed and
// every option of the run. `problems` are faults found (they make the run fail), `notes` what
// happened as asked (a card pulled). An interrupted run reports what was done until the signal
// and says so. Memory does not grow with the run: latencies are kept in a fixed histogram.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/LatencyHistogram.h"
#include "agent/Options.h"

namespace Agent {

struct ChipReport {
  std::string name;  // "fe1600-0"
  std::string chip;  // "fe1600"
  std::uint64_t requests = 0;
  std::map<std::string, std::uint64_t> results;  // result name -> count
  // (operation "read" or "write", result name) -> count
  std::map<std::pair<std::string, std::string>, std::uint64_t> resultsByOperation;
  std::uint64_t bytesMoved = 0;
  std::uint64_t bytesVerified = 0;
  std::uint64_t mismatches = 0;
  LatencyHistogram latency;  // seconds, start to final status
  // Zel::now() of the chip's first start and of its last final status (-1 before any).
  double firstStart = -1;
  double lastEnd = -1;
  std::uint64_t logEntries = 0;  // entries held in the engine's completed-DMA log
  bool pulled = false;
  std::uint64_t unexplained = 0;   // results that no injected fault explains
  std::uint64_t withdrawn = 0;     // in flight when an interrupted run stopped, withdrawn
  std::uint64_t sigbusCaught = 0;  // bus errors the engine's guard caught

  // The chip's own active time, from its first start to its last final status.
  double activeSeconds() const;
  // Requests per second of the chip's active time.
  double transfersPerSecond() const;
};

struct RunReport {
  bool ok = true;
  std::uint64_t requests = 0;  // ended with a final result
  std::uint64_t planned = 0;   // asked for
  double elapsed = 0;
  std::vector<ChipReport> chips;
  std::vector<std::string> problems;  // faults found, one line each, for people
  std::vector<std::string> notes;     // what happened as asked (a card pulled), one line each
  int signal = 0;                     // the signal that interrupted the run, or 0
  std::uint64_t withdrawn = 0;        // requests withdrawn unfinished after the signal
  long peakRssKib = 0;                // the process's peak resident set, KiB
  // Files named by options (timeline, metrics) that could not be written, one line each; they
  // are problems too, and main() says them on stderr.
  std::vector<std::string> fileErrors;

  bool interrupted() const { return signal != 0; }
};

// "SIGINT" for SIGINT; "signal N" for one without a name here.
std::string signalName(int signal);

std::string summaryTable(RunReport const& report);
std::string summaryJson(RunReport const& report, AgentOptions const& options);
// The "options" object of the JSON, alone, as text.
std::string optionsJsonText(AgentOptions const& options);

}  // namespace Agent
