/*
 * Turns the figures of a run into a table for a person or one JSON object for a script, both
 * returned as strings for the caller to write. The two read the same RunReport: the table scales
 * and rounds its sizes, the JSON keeps exact byte counts, and both give latency in microseconds.
 * The table goes over the chips twice, because the widest name and results text must be known
 * before the first row is laid out.
 */
#include "agent/Report.h"

#include <csignal>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "cmicdma/Version.h"

namespace Agent {

// Gives 0 when there is no usable span, that is, a negative firstStart or an end before the start;
// transfersPerSecond() relies on this to avoid dividing by zero.
double ChipReport::activeSeconds() const {
  return firstStart >= 0 && lastEnd >= firstStart ? lastEnd - firstStart : 0.0;
}

// The rate is over the chip's own active span, not the run's elapsed time: 500 requests between
// 1.0 s and 3.0 s give 250.
double ChipReport::transfersPerSecond() const {
  double const active = activeSeconds();
  return active > 0 ? static_cast<double>(requests) / active : 0.0;
}

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

namespace {

// The format must take exactly one double; text beyond 63 characters is cut, not written past the
// buffer.
std::string fmt(char const* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// 1536 -> "1.5 KiB": people read sizes, scripts get exact bytes from --json.
std::string bytesText(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  char const* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n) / 1024;
  int u = 0;
  // The bound on u keeps it inside units: from TiB on the number just grows, so 5000 TiB reads
  // "5000.0 TiB".
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  return fmt("%.1f ", v) + units[u];
}

// An interrupted run is judged by its problems, not by r.ok. With SIGINT, 3 withdrawn and one
// problem the text is "INTERRUPTED by SIGINT (3 withdrawn unfinished), FAILED".
std::string verdict(RunReport const& r) {
  if (!r.interrupted()) return r.ok ? "OK" : "FAILED";
  std::string text = "INTERRUPTED by " + signalName(r.signal);
  if (r.withdrawn > 0) text += " (" + std::to_string(r.withdrawn) + " withdrawn unfinished)";
  if (!r.problems.empty()) text += ", FAILED";
  return text;
}

// Every option of the run under its long name, with the value it had: enough to repeat it.
nlohmann::json optionsJson(AgentOptions const& o) {
  nlohmann::json j;
  j["chip"] = o.kinds;
  j["chips"] = o.chipsEach;
  j["requests"] = o.requests;
  j["entries"] = std::to_string(o.entriesMin) + "-" + std::to_string(o.entriesMax);
  j["entry-size"] = o.entrySize;
  j["blocking"] = o.blockingPercent;
  j["outstanding"] = o.outstanding;
  j["latency-per-entry"] = o.latencyPerEntry;
  j["fail-rate"] = o.failRate;
  j["stall-rate"] = o.stallRate;
  // Made an array first, so that a run without pulls shows [] and not null.
  j["pull"] = nlohmann::json::array();
  for (Pull const& p : o.pulls) j["pull"].push_back(p.chip + "@" + std::to_string(p.after));
  j["seed"] = o.seed;
  j["trace"] = o.trace;
  j["ravelog"] = o.ravelog;
  j["ravelog-fresh"] = o.ravelogFresh;
  j["timeline"] = o.timeline;
  j["metrics"] = o.metrics;
  j["metrics-interval"] = o.metricsInterval;
  j["json"] = o.json;
  j["no-progress"] = !o.progress;
  return j;
}

}  // namespace

std::string summaryTable(RunReport const& r) {
  std::vector<std::string> results;
  // The lengths of the headings "chip" and "results", the least these columns can be.
  std::size_t nameWidth = 4, resultsWidth = 7;
  for (auto const& c : r.chips) {
    std::string text;
    for (auto const& [name, n] : c.results)
      text += (text.empty() ? "" : " ") + name + "=" + std::to_string(n);
    if (c.withdrawn > 0)
      text += (text.empty() ? "" : " ") + std::string("withdrawn=") + std::to_string(c.withdrawn);
    // The mark is added before the width is taken, so that it counts towards the column.
    if (c.pulled) text += " (pulled)";
    resultsWidth = std::max(resultsWidth, text.size());
    nameWidth = std::max(nameWidth, c.name.size());
    results.push_back(std::move(text));
  }
  auto const nw = static_cast<int>(nameWidth), rw = static_cast<int>(resultsWidth);
  std::ostringstream os;
  // snprintf cuts a line at the buffer's size. The two columns that grow get their own room on top
  // of the 256 bytes for the rest, so a long name does not push the figures out.
  std::vector<char> line(std::size_t{256} + nameWidth + resultsWidth);
  std::snprintf(line.data(), line.size(),
                "%-*s  %8s  %-*s  %10s  %10s  %5s  %7s  %8s  %8s  %8s  %6s\n", nw, "chip",
                "requests", rw, "results", "moved", "verified", "mism.", "xfer/s", "p50 us",
                "p99 us", "max us", "logged");
  os << line.data();
  // results[i] belongs to chips[i], as the first loop added one text per chip in the same order.
  for (std::size_t i = 0; i < r.chips.size(); ++i) {
    ChipReport const& c = r.chips[i];
    std::snprintf(line.data(), line.size(),
                  "%-*s  %8llu  %-*s  %10s  %10s  %5llu  %7.0f  %8.1f  %8.1f  %8.1f  %6llu\n", nw,
                  c.name.c_str(), static_cast<unsigned long long>(c.requests), rw,
                  results[i].c_str(), bytesText(c.bytesMoved).c_str(),
                  bytesText(c.bytesVerified).c_str(), static_cast<unsigned long long>(c.mismatches),
                  c.transfersPerSecond(), c.latency.quantile(0.5) * 1e6,
                  c.latency.quantile(0.99) * 1e6, c.latency.max() * 1e6,
                  static_cast<unsigned long long>(c.logEntries));
    os << line.data();
  }
  os << "total " << r.requests;
  // The planned number appears only for an interrupted run, as in "total 40 of 100 requests".
  if (r.interrupted()) os << " of " << r.planned;
  os << " requests in " << fmt("%.3f", r.elapsed) << " s: " << verdict(r) << '\n';
  for (auto const& n : r.notes) os << "  " << n << '\n';
  for (auto const& p : r.problems) os << "  problem: " << p << '\n';
  return os.str();
}

// Gives the same object as "options" in summaryJson(), but without a newline at the end.
std::string optionsJsonText(AgentOptions const& options) {
  return optionsJson(options).dump();
}

std::string summaryJson(RunReport const& r, AgentOptions const& options) {
  nlohmann::json j;
  j["version"] = CMICDMA_VERSION_STRING;
  j["seed"] = options.seed;
  j["options"] = optionsJson(options);
  j["ok"] = r.ok;
  j["interrupted"] = r.interrupted();
  // null marks a run that no signal ended, so the key is there either way.
  j["signal"] = r.interrupted() ? nlohmann::json(signalName(r.signal)) : nlohmann::json(nullptr);
  j["requests"] = r.requests;
  j["planned"] = r.planned;
  j["withdrawn"] = r.withdrawn;
  j["elapsed_s"] = r.elapsed;
  j["peak_rss_kib"] = r.peakRssKib;
  j["problems"] = r.problems;
  j["notes"] = r.notes;
  j["chips"] = nlohmann::json::array();
  for (auto const& c : r.chips) {
    nlohmann::json cj;
    cj["name"] = c.name;
    cj["chip"] = c.chip;
    cj["requests"] = c.requests;
    // Made an object first, so that a chip without results shows {} and not null.
    cj["results"] = nlohmann::json::object();
    for (auto const& [name, n] : c.results) cj["results"][name] = n;
    cj["withdrawn"] = c.withdrawn;
    cj["bytes_moved"] = c.bytesMoved;
    cj["bytes_verified"] = c.bytesVerified;
    cj["mismatches"] = c.mismatches;
    cj["pulled"] = c.pulled;
    cj["log_entries"] = c.logEntries;
    cj["sigbus_caught"] = c.sigbusCaught;
    cj["active_s"] = c.activeSeconds();
    cj["transfers_per_s"] = c.transfersPerSecond();
    // The factor 1e6 turns seconds into microseconds, as in the table, but here without rounding
    // to one decimal.
    cj["latency_us"] = {{"p50", c.latency.quantile(0.5) * 1e6},
                        {"p99", c.latency.quantile(0.99) * 1e6},
                        {"max", c.latency.max() * 1e6}};
    j["chips"].push_back(cj);
  }
  return j.dump() + "\n";
}

}  // namespace Agent
