// Metrics: the run's figures in the Prometheus text exposition format (version 0.0.4), for
// node_exporter's textfile collector or any scraper that reads a file.
//
// metricsText() renders the figures of the chips so far; MetricsFile writes them atomically (a
// new file beside the target, then rename(2); agent/OutputFile.h), so a reader never sees half
// a file, nothing is left beside it on any way out, and a second agent on the file is refused.
// Every family has its HELP and TYPE lines; names and labels follow the Prometheus conventions
// (base units, `_total` on counters, `_seconds` and
// `_bytes`); counters are exposed for every final result, zeros included, so that rates work
// from the first scrape. The latency is a histogram from the agent's fixed-size histogram
// (cumulative `_bucket{le=...}` ending with `+Inf`, `_sum`, `_count`).
//
// Families (labels chip, kind and, for requests, operation and result):
//   cmicdma_requests_total, cmicdma_requests_withdrawn_total, cmicdma_moved_bytes_total,
//   cmicdma_verified_bytes_total, cmicdma_mismatched_bytes_total, cmicdma_pending_requests,
//   cmicdma_sigbus_caught_total, cmicdma_chip_pulled, cmicdma_request_duration_seconds,
//   and for the run cmicdma_agent_info{version}, cmicdma_run_elapsed_seconds,
//   cmicdma_run_interrupted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/OutputFile.h"
#include "agent/Report.h"

namespace Agent {

struct MetricsChip {
  ChipReport const* report = nullptr;
  std::uint64_t pending = 0;  // the engine's pending queue now
  std::uint64_t sigbusCaught = 0;
  bool pulled = false;
};

struct MetricsRun {
  double elapsed = 0;
  bool interrupted = false;
};

std::string metricsText(std::vector<MetricsChip> const& chips, MetricsRun const& run);

class MetricsFile {
 public:
  // The first bytes of every metrics file the agent writes.
  static constexpr std::string_view kSignature = "# HELP cmicdma_";

  // Looks at the file only (agent/OutputFile.h): OptionError naming --metrics for a file that is
  // not one of ours or a folder that takes no file.
  explicit MetricsFile(std::string path);

  // Takes the file for this run alone; OptionError, nothing changed, when it cannot.
  void claim() { file_.claim(); }
  // Replaces the file with `text`; "" when done, else why not (the old file stays).
  std::string write(std::string const& text);
  std::string const& path() const { return file_.path(); }
  OutputFile const& file() const { return file_; }

 private:
  OutputFile file_;
};

}  // namespace Agent
