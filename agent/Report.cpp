#include "agent/Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace Agent {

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

}  // namespace

std::string summaryTable(RunReport const& r) {
  std::ostringstream os;
  os << "chip        requests  results                                   bytes verified  mism.  "
        "xfer/s    p50 us    p99 us    max us  log\n";
  for (auto const& c : r.chips) {
    std::string results;
    for (auto const& [name, n] : c.results) {
      if (!results.empty()) results += ' ';
      results += name + "=" + std::to_string(n);
    }
    double const rate = r.elapsed > 0 ? static_cast<double>(c.requests) / r.elapsed : 0;
    char line[512];
    std::snprintf(line, sizeof line, "%-11s %8llu  %-41s %14llu  %5llu  %8.0f  %8.1f  %8.1f  %8.1f  %3llu%s\n",
                  c.name.c_str(), static_cast<unsigned long long>(c.requests), results.c_str(),
                  static_cast<unsigned long long>(c.bytesVerified),
                  static_cast<unsigned long long>(c.mismatches), rate,
                  percentile(c.latencies, 0.5) * 1e6, percentile(c.latencies, 0.99) * 1e6,
                  percentile(c.latencies, 1.0) * 1e6, static_cast<unsigned long long>(c.logEntries),
                  c.pulled ? "  (pulled)" : "");
    os << line;
  }
  os << "total " << r.requests << " requests in " << fmt("%.3f", r.elapsed) << " s: "
     << (r.ok ? "OK" : "FAILED") << '\n';
  for (auto const& p : r.problems) os << "  " << p << '\n';
  return os.str();
}

std::string summaryJson(RunReport const& r) {
  nlohmann::json j;
  j["ok"] = r.ok;
  j["requests"] = r.requests;
  j["elapsed_s"] = r.elapsed;
  j["problems"] = r.problems;
  j["chips"] = nlohmann::json::array();
  for (auto const& c : r.chips) {
    nlohmann::json cj;
    cj["name"] = c.name;
    cj["chip"] = c.chip;
    cj["requests"] = c.requests;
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
