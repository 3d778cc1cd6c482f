/*
 * Renders a finished RunReport as an aligned text table or as one line of JSON. Both take
 * quantiles from the chips' raw latencies through percentile() and divide a chip's requests by the
 * elapsed time of the whole run, so a chip that ended early shows a lower rate than it reached.
 * Neither judges the run: `ok`, the notes and the problems are printed as runWorkload() left them.
 */
#include "agent/Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace Agent {

// Takes the values by copy because it sorts them. For four values and p = 0.5 the rank is
// ceil(2.0) = 2, so the second smallest is returned, not a mean of the middle two. The clamp turns
// the rank 0 of p = 0 into 1 and keeps the index inside the vector.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  rank = std::clamp<std::size_t>(rank, 1, values.size());
  return values[rank - 1];
}

namespace {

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
  // Stops at TiB, the last unit, however large the value. 3145728 bytes enter as 3072 KiB and
  // leave as 3.0 MiB.
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  return fmt("%.1f ", v) + units[u];
}

}  // namespace

std::string summaryTable(RunReport const& r) {
  // A first pass builds the results texts, since the column widths must be known before the header
  // is written. The widths start at the lengths of the titles "chip" and "results".
  std::vector<std::string> results;
  std::size_t nameWidth = 4, resultsWidth = 7;
  for (auto const& c : r.chips) {
    std::string text;
    for (auto const& [name, n] : c.results)
      text += (text.empty() ? "" : " ") + name + "=" + std::to_string(n);
    if (c.pulled) text += " (pulled)";
    resultsWidth = std::max(resultsWidth, text.size());
    nameWidth = std::max(nameWidth, c.name.size());
    results.push_back(std::move(text));
  }
  auto const nw = static_cast<int>(nameWidth), rw = static_cast<int>(resultsWidth);
  std::ostringstream os;
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %8s  %-*s  %10s  %10s  %5s  %7s  %8s  %8s  %8s  %4s\n",
                nw, "chip", "requests", rw, "results", "moved", "verified", "mism.", "xfer/s",
                "p50 us", "p99 us", "max us", "log");
  os << line;
  for (std::size_t i = 0; i < r.chips.size(); ++i) {
    ChipReport const& c = r.chips[i];
    // A run with no measured time gets rate 0 instead of a division by zero.
    double const rate = r.elapsed > 0 ? static_cast<double>(c.requests) / r.elapsed : 0;
    std::snprintf(line, sizeof line,
                  "%-*s  %8llu  %-*s  %10s  %10s  %5llu  %7.0f  %8.1f  %8.1f  %8.1f  %4llu\n", nw,
                  c.name.c_str(), static_cast<unsigned long long>(c.requests), rw,
                  results[i].c_str(), bytesText(c.bytesMoved).c_str(),
                  bytesText(c.bytesVerified).c_str(), static_cast<unsigned long long>(c.mismatches),
                  rate, percentile(c.latencies, 0.5) * 1e6, percentile(c.latencies, 0.99) * 1e6,
                  percentile(c.latencies, 1.0) * 1e6,
                  static_cast<unsigned long long>(c.logEntries));
    os << line;
  }
  os << "total " << r.requests << " requests in " << fmt("%.3f", r.elapsed)
     << " s: " << (r.ok ? "OK" : "FAILED") << '\n';
  for (auto const& n : r.notes) os << "  " << n << '\n';
  for (auto const& p : r.problems) os << "  problem: " << p << '\n';
  return os.str();
}

std::string summaryJson(RunReport const& r) {
  nlohmann::json j;
  j["ok"] = r.ok;
  j["requests"] = r.requests;
  j["elapsed_s"] = r.elapsed;
  j["problems"] = r.problems;
  j["notes"] = r.notes;
  j["chips"] = nlohmann::json::array();
  for (auto const& c : r.chips) {
    nlohmann::json cj;
    cj["name"] = c.name;
    cj["chip"] = c.chip;
    cj["requests"] = c.requests;
    // Set explicitly so that a chip without results gives {} rather than null.
    cj["results"] = nlohmann::json::object();
    for (auto const& [name, n] : c.results) cj["results"][name] = n;
    cj["bytes_moved"] = c.bytesMoved;
    cj["bytes_verified"] = c.bytesVerified;
    cj["mismatches"] = c.mismatches;
    cj["pulled"] = c.pulled;
    cj["log_entries"] = c.logEntries;
    cj["transfers_per_s"] = r.elapsed > 0 ? static_cast<double>(c.requests) / r.elapsed : 0.0;
    cj["latency_us"] = {{"p50", percentile(c.latencies, 0.5) * 1e6},
                        {"p99", percentile(c.latencies, 0.99) * 1e6},
                        {"max", percentile(c.latencies, 1.0) * 1e6}};
    j["chips"].push_back(cj);
  }
  return j.dump() + "\n";
}

}  // namespace Agent
