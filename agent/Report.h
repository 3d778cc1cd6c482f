// What a run of the agent found, per chip, and its two renderings: a table for people and one
// JSON object for scripts (`--json`). Both show the same figures; the table rounds sizes for
// reading, the JSON gives exact bytes and microseconds. `problems` are faults found (they make
// the run fail), `notes` what happened as asked (a card pulled).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Agent {

struct ChipReport {
  std::string name;  // "fe1600-0"
  std::string chip;  // "fe1600"
  std::uint64_t requests = 0;
  std::map<std::string, std::uint64_t> results;  // result name -> count
  std::uint64_t bytesMoved = 0;
  std::uint64_t bytesVerified = 0;
  std::uint64_t mismatches = 0;
  std::vector<double> latencies;  // seconds, start to final status
  std::uint64_t logEntries = 0;
  bool pulled = false;
  std::uint64_t unexplained = 0;  // results that no injected fault explains
};

struct RunReport {
  bool ok = true;
  std::uint64_t requests = 0;
  double elapsed = 0;
  std::vector<ChipReport> chips;
  std::vector<std::string> problems;  // faults found, one line each, for people
  std::vector<std::string> notes;     // what happened as asked (a card pulled), one line each
};

// The p-quantile (0..1) of `values` by nearest rank; 0 for no values.
double percentile(std::vector<double> values, double p);

std::string summaryTable(RunReport const& report);
std::string summaryJson(RunReport const& report);

}  // namespace Agent
