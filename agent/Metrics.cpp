/*
 * Renders the figures kept for each chip as Prometheus text and puts that text in a file.
 * metricsText() goes family by family: a heading through Exposition, then the samples of the chips
 * in the order given, so that the lines of one family stay together. It reads the reports and
 * changes none, so it can be called again while the figures grow. MetricsFile::write() takes the
 * finished text, writes it to a new version of the file and commits that, or discards it when
 * writing fails.
 */
#include "agent/Metrics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "agent/Output.h"
#include "cmicdma/Version.h"
#include "platform/CmicDmaRequest.h"

namespace Agent {

namespace {

// A raw quote would end the label value early and a raw newline would end the sample, so both are
// escaped, and the backslash too. The name a"b comes out as a\"b.
std::string labelValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"')
      out += {'\\', c};
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Seventeen significant digits let a double be read back exactly, at the price of 0.1 printed as
// 0.10000000000000001.
std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

class Exposition {
 public:
  void family(char const* name, char const* type, char const* help) {
    os_ << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
  }
  void sample(std::string const& name, std::string const& labels, std::string const& value) {
    os_ << name;
    if (!labels.empty()) os_ << '{' << labels << '}';
    os_ << ' ' << value << '\n';
  }
  std::string text() const { return os_.str(); }

 private:
  std::ostringstream os_;
};

// Returned without braces, so that a caller can append more labels after a comma before sample()
// encloses the whole set.
std::string chipLabels(ChipReport const& r) {
  return "chip=\"" + labelValue(r.name) + "\",kind=\"" + labelValue(r.chip) + "\"";
}

}  // namespace

std::string metricsText(std::vector<MetricsChip> const& chips, MetricsRun const& run) {
  Exposition e;
  // The text must begin with MetricsFile::kSignature, so whichever family comes first needs a name
  // that starts with cmicdma_.
  e.family("cmicdma_requests_total", "counter",
           "Requests that reached a final result, by chip, operation and result.");
  for (MetricsChip const& c : chips)
    for (char const* operation : {"read", "write"})
      for (Zel::U32 v = 0; v < Hardware::Sand::kCmicDmaOperResults; ++v) {
        auto const result = static_cast<Hardware::Sand::CmicDmaOperResult>(v);
        // Neither state is a final result, so neither gets a series.
        if (result == Hardware::Sand::dmaNotStarted() || result == Hardware::Sand::dmaInProgress())
          continue;
        std::string const name = Hardware::Sand::cmicDmaOperResultName(result);
        // The report is const and may hold no entry for this pair; find() leaves it untouched and
        // the missing pair is printed as 0.
        auto const it = c.report->resultsByOperation.find({operation, name});
        e.sample("cmicdma_requests_total",
                 chipLabels(*c.report) + ",operation=\"" + operation + "\",result=\"" + name + "\"",
                 std::to_string(it == c.report->resultsByOperation.end() ? 0 : it->second));
      }
  // One row per figure that has a single value per chip. The lambdas capture nothing, so they
  // convert to the plain function pointer; a new figure needs only a new row.
  struct Counter {
    char const* name;
    char const* type;
    char const* help;
    double (*value)(MetricsChip const&);
  };
  Counter const counters[] = {
      {"cmicdma_requests_withdrawn_total", "counter",
       "Requests withdrawn unfinished when a stop signal ended the run.",
       [](MetricsChip const& c) { return static_cast<double>(c.report->withdrawn); }},
      {"cmicdma_moved_bytes_total", "counter", "Bytes moved by transfers that succeeded.",
       [](MetricsChip const& c) { return static_cast<double>(c.report->bytesMoved); }},
      {"cmicdma_verified_bytes_total", "counter",
       "Bytes read back and compared with what was written.",
       [](MetricsChip const& c) { return static_cast<double>(c.report->bytesVerified); }},
      {"cmicdma_mismatched_bytes_total", "counter",
       "Bytes read back that differed from what was written, or were written outside a buffer.",
       [](MetricsChip const& c) { return static_cast<double>(c.report->mismatches); }},
      {"cmicdma_pending_requests", "gauge", "Requests in the engine's pending queue.",
       [](MetricsChip const& c) { return static_cast<double>(c.pending); }},
      {"cmicdma_sigbus_caught_total", "counter",
       "Bus errors (SIGBUS) the engine's guard caught, each failing a request as dmaHwNotPresent.",
       [](MetricsChip const& c) { return static_cast<double>(c.sigbusCaught); }},
      {"cmicdma_chip_pulled", "gauge", "1 once the chip's card was pulled (--pull), else 0.",
       [](MetricsChip const& c) { return c.pulled ? 1.0 : 0.0; }},
  };
  for (Counter const& k : counters) {
    e.family(k.name, k.type, k.help);
    for (MetricsChip const& c : chips) e.sample(k.name, chipLabels(*c.report), number(k.value(c)));
  }
  e.family("cmicdma_request_duration_seconds", "histogram",
           "Seconds from a request's start on the chip to its final status.");
  for (MetricsChip const& c : chips) {
    LatencyHistogram const& h = c.report->latency;
    std::string const labels = chipLabels(*c.report);
    // Each bucket includes the ones below it: 2, 3 and 1 requests in the first three ranges print
    // as 2, 5 and 6. kExpositionBounds must have a bound for each index used here.
    auto const cumulative = h.cumulativeCounts();
    for (std::size_t i = 0; i < cumulative.size(); ++i) {
      char le[32];
      std::snprintf(le, sizeof le, "%g", LatencyHistogram::kExpositionBounds[i]);
      e.sample("cmicdma_request_duration_seconds_bucket", labels + ",le=\"" + le + "\"",
               std::to_string(cumulative[i]));
    }
    // The last bucket takes the total, so it also covers durations above the highest bound and
    // agrees with the _count sample.
    e.sample("cmicdma_request_duration_seconds_bucket", labels + ",le=\"+Inf\"",
             std::to_string(h.count()));
    e.sample("cmicdma_request_duration_seconds_sum", labels, number(h.sum()));
    e.sample("cmicdma_request_duration_seconds_count", labels, std::to_string(h.count()));
  }
  e.family("cmicdma_agent_info", "gauge", "The agent's version, as a label of the value 1.");
  e.sample("cmicdma_agent_info", std::string("version=\"") + CMICDMA_VERSION_STRING + "\"", "1");
  e.family("cmicdma_run_elapsed_seconds", "gauge", "Seconds since the run's start.");
  e.sample("cmicdma_run_elapsed_seconds", "", number(run.elapsed));
  e.family("cmicdma_run_interrupted", "gauge", "1 once a stop signal ended the run, else 0.");
  e.sample("cmicdma_run_interrupted", "", run.interrupted ? "1" : "0");
  return e.text();
}

MetricsFile::MetricsFile(std::string path) : file_("--metrics", std::move(path), kSignature) {}

std::string MetricsFile::write(std::string const& text) {
  std::string why;
  // A version that is already open is used as it is; otherwise begin() gives the descriptor, or a
  // negative number with the reason in `why`.
  int const fd = file_.version() >= 0 ? file_.version() : file_.begin(why);
  if (fd < 0) return why;
  // The error number is held in `e` before discard() runs, so cleaning up cannot change the reason
  // that is reported.
  if (int const e = writeAll(fd, text); e != 0) {
    file_.discard();  // the half-written version goes
    return std::strerror(e);
  }
  return file_.commit();
}

}  // namespace Agent
