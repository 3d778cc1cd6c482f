#include "agent/TimelineSvg.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "agent/Timeline.h"

namespace Agent {

namespace {

using nlohmann::json;

struct ResultStyle {
  char const* result;
  char const* colour;
  int rank;  // a column shows the result of the highest rank that ran in it
};

constexpr ResultStyle kStyles[] = {
    {"dmaSucceeded", "#43a047", 1}, {"dmaHwNotPresent", "#9e9e9e", 2},
    {"withdrawn", "#3949ab", 3},    {"dmaAborted", "#8e24aa", 4},
    {"dmaFailed", "#e53935", 5},    {"dmaTimedOut", "#fb8c00", 6},
};

int rankOf(std::string const& result) {
  for (auto const& s : kStyles)
    if (result == s.result) return s.rank;
  return 4;  // anything else stands out like an abort
}

char const* colourOf(int rank) {
  for (auto const& s : kStyles)
    if (s.rank == rank) return s.colour;
  return "#000000";
}

std::string escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Calls `f` with "otherData" (or null) and then with each event of the file.
void forEachEvent(std::string const& path, std::function<void(json const&)> const& header,
                  std::function<void(json const&)> const& f) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  std::string line;
  std::getline(in, line);
  if (line.rfind(Timeline::kSignature, 0) == 0) {
    json const head = json::parse(line + "]}", nullptr, false);
    if (head.is_discarded() || !head.contains("otherData"))
      throw std::runtime_error(path + ": line 1 is not a timeline's head");
    header(head["otherData"]);
    std::size_t number = 1;
    while (std::getline(in, line)) {
      ++number;
      if (!line.empty() && line.back() == ',') line.pop_back();
      if (line.empty() || line == "]}") continue;
      json const e = json::parse(line, nullptr, false);
      if (e.is_discarded() || !e.is_object())
        throw std::runtime_error(path + ": line " + std::to_string(number) +
                                 " is not a trace event");
      f(e);
    }
    return;
  }
  std::stringstream all;
  all << line << '\n' << in.rdbuf();
  json const doc = json::parse(all.str(), nullptr, false);
  json const* events = nullptr;
  if (!doc.is_discarded() && doc.is_object() && doc.contains("traceEvents"))
    events = &doc["traceEvents"];
  else if (!doc.is_discarded() && doc.is_array())
    events = &doc;
  if (events == nullptr || !events->is_array())
    throw std::runtime_error(path + ": not a trace-event file ({\"traceEvents\": [...]})");
  header(doc.is_object() && doc.contains("otherData") ? doc["otherData"] : json());
  for (auto const& e : *events)
    if (e.is_object()) f(e);
}

double number(json const& e, char const* key) {
  auto const it = e.find(key);
  return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string text(json const& e, char const* key) {
  auto const it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string timelineSvg(std::string const& path, int width) {
  // First pass: the chips' tracks and the time the run covers.
  std::map<long long, std::string> tracks;  // transfer tracks, by tid, in track order
  std::string title = "cmicdma-agent timeline";
  double end = 0;
  std::uint64_t transfers = 0;
  forEachEvent(
      path,
      [&](json const& about) {
        if (about.is_object() && about.contains("seed"))
          title += " (seed " + about["seed"].dump() + ")";
      },
      [&](json const& e) {
        std::string const ph = text(e, "ph");
        if (ph == "M" && text(e, "name") == "thread_name" && e.contains("args")) {
          std::string const name = text(e["args"], "name");
          if (name.find(" queue ") == std::string::npos) tracks[e.value("tid", 0LL)] = name;
        } else if (ph == "X" || ph == "I" || ph == "i") {
          end = std::max(end, number(e, "ts") + number(e, "dur"));
          transfers += ph == "X" && text(e, "cat") == "transfer";
        }
      });
  if (tracks.empty()) throw std::runtime_error(path + ": no chip tracks (thread_name events)");
  end = std::max(end, 1.0);

  constexpr int kLeft = 110, kTop = 50, kRow = 42, kBar = 22;
  std::map<long long, std::size_t> row;
  for (auto const& [tid, name] : tracks) row.emplace(tid, row.size());
  std::vector<std::vector<int>> columns(tracks.size(), std::vector<int>(width, 0));
  auto x = [&](double us) { return static_cast<double>(width) * us / end; };
  struct Mark {
    std::size_t row;
    double x;
    std::string name;
  };
  std::vector<Mark> lines;                 // pulls and SIGBUS, drawn across the row, labelled
  std::vector<std::vector<double>> ticks;  // time-outs and injected faults per row (bounded)
  ticks.resize(tracks.size());
  std::vector<std::uint64_t> tickCount(tracks.size(), 0);

  // Second pass: each transfer into its row's columns, each instant into the marks.
  forEachEvent(
      path, [](json const&) {},
      [&](json const& e) {
        std::string const ph = text(e, "ph");
        auto const r = row.find(e.value("tid", 0LL));
        if (r == row.end()) return;
        if (ph == "X" && text(e, "cat") == "transfer") {
          std::string const result = e.contains("args") ? text(e["args"], "result") : "";
          double const from = x(number(e, "ts")), to = x(number(e, "ts") + number(e, "dur"));
          int const first = std::clamp(static_cast<int>(std::floor(from)), 0, width - 1);
          int const last = std::clamp(static_cast<int>(std::ceil(to)) - 1, first, width - 1);
          int const rank = rankOf(result);
          for (int c = first; c <= last; ++c)
            columns[r->second][c] = std::max(columns[r->second][c], rank);
        } else if (ph == "I" || ph == "i") {
          std::string const name = text(e, "name");
          double const at = x(number(e, "ts"));
          if (name == "card pulled" || name == "SIGBUS caught") {
            lines.push_back({r->second, at, name});
          } else if (name == "time-out" || name.rfind("fault injected", 0) == 0) {
            // One mark per pixel is all a picture can show.
            auto& t = ticks[r->second];
            ++tickCount[r->second];
            if (t.empty() || std::abs(t.back() - at) >= 1) t.push_back(at);
          }
        }
      });

  int const height = kTop + static_cast<int>(tracks.size()) * kRow + 70;
  int const total = kLeft + width + 20;
  std::ostringstream svg;
  char buf[256];
  svg << kTimelineSvgSignature << " width=\"" << total << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << total << ' ' << height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  std::snprintf(buf, sizeof buf, "%s: %llu transfers in %.3f ms", escaped(title).c_str(),
                static_cast<unsigned long long>(transfers), end / 1000);
  svg << "<text x=\"" << kLeft << "\" y=\"20\" font-size=\"14\">" << buf << "</text>\n";
  for (auto const& [tid, name] : tracks) {
    std::size_t const i = row[tid];
    int const y = kTop + static_cast<int>(i) * kRow;
    svg << "<text x=\"" << kLeft - 8 << "\" y=\"" << y + kBar / 2 + 4 << "\" text-anchor=\"end\">"
        << escaped(name) << "</text>\n";
    svg << "<rect x=\"" << kLeft << "\" y=\"" << y << "\" width=\"" << width << "\" height=\""
        << kBar << "\" fill=\"#f4f4f4\"/>\n";
    auto const& cols = columns[i];
    for (int c = 0; c < width;) {
      int d = c;
      while (d < width && cols[d] == cols[c]) ++d;
      if (cols[c] != 0)
        svg << "<rect x=\"" << kLeft + c << "\" y=\"" << y << "\" width=\"" << d - c
            << "\" height=\"" << kBar << "\" fill=\"" << colourOf(cols[c]) << "\"/>\n";
      c = d;
    }
    for (double t : ticks[i])
      svg << "<path d=\"M" << kLeft + t << ' ' << y + kBar << " l-3 6 h6 z\" fill=\"#fb8c00\"/>\n";
  }
  for (Mark const& m : lines) {
    int const y = kTop + static_cast<int>(m.row) * kRow;
    bool const sigbus = m.name == "SIGBUS caught";
    svg << "<line x1=\"" << kLeft + m.x << "\" y1=\"" << y - 4 << "\" x2=\"" << kLeft + m.x
        << "\" y2=\"" << y + kBar + 4 << "\" stroke=\"" << (sigbus ? "#b71c1c" : "#000000")
        << "\" stroke-width=\"2\"" << (sigbus ? " stroke-dasharray=\"3 2\"" : "") << "/>\n";
    svg << "<text x=\"" << kLeft + m.x + (sigbus ? 4 : -4) << "\" y=\"" << y - 6
        << "\" font-size=\"10\" text-anchor=\"" << (sigbus ? "start" : "end") << "\">"
        << escaped(m.name) << "</text>\n";
  }
  // The time axis, in milliseconds, with about eight ticks of a round step.
  int const axis = kTop + static_cast<int>(tracks.size()) * kRow + 4;
  svg << "<line x1=\"" << kLeft << "\" y1=\"" << axis << "\" x2=\"" << kLeft + width << "\" y2=\""
      << axis << "\" stroke=\"#000000\"/>\n";
  double const rough = end / 1000 / 8;
  double step = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {2.0, 5.0, 10.0})
    if (step < rough) step = std::pow(10.0, std::floor(std::log10(rough))) * m;
  for (double t = 0; t <= end / 1000 + 1e-9; t += step) {
    double const px = kLeft + x(t * 1000);
    std::snprintf(buf, sizeof buf, "%g ms", t);
    svg << "<line x1=\"" << px << "\" y1=\"" << axis << "\" x2=\"" << px << "\" y2=\"" << axis + 5
        << "\" stroke=\"#000000\"/><text x=\"" << px << "\" y=\"" << axis + 18
        << "\" text-anchor=\"middle\" font-size=\"10\">" << buf << "</text>\n";
  }
  // The legend: the results, the marks.
  int lx = kLeft;
  int const ly = axis + 36;
  for (auto const& s : kStyles) {
    svg << "<rect x=\"" << lx << "\" y=\"" << ly - 10 << "\" width=\"12\" height=\"12\" fill=\""
        << s.colour << "\"/><text x=\"" << lx + 16 << "\" y=\"" << ly << "\">" << s.result
        << "</text>\n";
    lx += 30 + static_cast<int>(std::string_view(s.result).size()) * 7;
  }
  svg << "<path d=\"M" << lx + 6 << ' ' << ly - 8 << " l-3 6 h6 z\" fill=\"#fb8c00\"/><text x=\""
      << lx + 14 << "\" y=\"" << ly << "\">time-out or injected fault</text>\n";
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace Agent
