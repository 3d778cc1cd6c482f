#include "agent/TimelineSvg.h"

#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// Bounds on what a file may ask for, so that a hostile one gets an error, not a picture that
// takes the machine: an event of the agent's is one short line; a file of another producer is
// read whole; times beyond a year of microseconds are no run of ours.
constexpr std::size_t kMaxLineBytes = 1 << 20;
constexpr std::size_t kMaxWholeFile = 16u << 20;
constexpr std::size_t kMaxTracks = 4096;
constexpr std::size_t kMaxText = 80;
constexpr double kMaxMicroseconds = 366.0 * 86400 * 1e6;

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

// Text from the file as SVG (XML 1.0) takes it: markup characters as entities, the control
// characters XML cannot hold as U+FFFD, and at most kMaxText bytes (cut on a character's start)
// with "..." after.
std::string escaped(std::string_view s) {
  bool const cut = s.size() > kMaxText;
  if (cut) {
    s = s.substr(0, kMaxText);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.remove_suffix(1);
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.remove_suffix(1);
  }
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
      case '\'':
        out += "&apos;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += "\xEF\xBF\xBD";
        else
          out += c;
    }
  }
  return cut ? out + "..." : out;
}

// One line of at most kMaxLineBytes into `line`; false at the end of the file.
bool boundedLine(std::istream& in, std::string& line, std::string const& path, std::size_t number) {
  line.clear();
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) {
    if (c == '\n') return true;
    if (line.size() == kMaxLineBytes)
      throw std::runtime_error(path + ": line " + std::to_string(number) + " is longer than " +
                               std::to_string(kMaxLineBytes) + " bytes: not a timeline's event");
    line.push_back(static_cast<char>(c));
  }
  return !line.empty();
}

// Calls `f` with "otherData" (or null) and then with each event of the file.
// `f` takes the event and its place: the line of the agent's own files, the index otherwise.
void forEachEvent(std::string const& path, std::function<void(json const&)> const& header,
                  std::function<void(json const&, std::size_t)> const& f) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw std::runtime_error(path + ": cannot be read: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  std::string line(Timeline::kSignature.size(), '\0');
  in.read(line.data(), static_cast<std::streamsize>(line.size()));
  bool const ours =
      in.gcount() == static_cast<std::streamsize>(line.size()) && line == Timeline::kSignature;
  in.clear();
  in.seekg(0);
  if (ours) {
    boundedLine(in, line, path, 1);
    json const head = json::parse(line + "]}", nullptr, false);
    if (head.is_discarded() || !head.contains("otherData"))
      throw std::runtime_error(path + ": line 1 is not a timeline's head");
    header(head["otherData"]);
    std::size_t number = 1;
    while (boundedLine(in, line, path, number + 1)) {
      ++number;
      if (!line.empty() && line.back() == ',') line.pop_back();
      if (line.empty() || line == "]}") continue;
      json const e = json::parse(line, nullptr, false);
      if (e.is_discarded() || !e.is_object())
        throw std::runtime_error(path + ": line " + std::to_string(number) +
                                 " is not a trace event");
      f(e, number);
    }
    return;
  }
  std::string all;
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    all.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (all.size() > kMaxWholeFile)
      throw std::runtime_error(path + ": larger than " + std::to_string(kMaxWholeFile >> 20) +
                               " MiB and not a timeline of cmicdma-agent (one event a line)");
  }
  json const doc = json::parse(all, nullptr, false);
  json const* events = nullptr;
  if (!doc.is_discarded() && doc.is_object() && doc.contains("traceEvents"))
    events = &doc["traceEvents"];
  else if (!doc.is_discarded() && doc.is_array())
    events = &doc;
  if (events == nullptr || !events->is_array())
    throw std::runtime_error(path + ": not a trace-event file ({\"traceEvents\": [...]})");
  header(doc.is_object() && doc.contains("otherData") ? doc["otherData"] : json());
  std::size_t number = 0;
  for (auto const& e : *events)
    if (++number; e.is_object()) f(e, number);
}

// A time of the event (ts, dur) in microseconds: 0 when it has none; an error naming the
// event when it is not a time a run can have.
double microseconds(json const& e, char const* key, std::string const& path, std::size_t at) {
  auto const it = e.find(key);
  if (it == e.end() || !it->is_number()) return 0.0;
  double const v = it->get<double>();
  if (!std::isfinite(v) || v < 0 || v > kMaxMicroseconds) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%g", v);
    throw std::runtime_error(path + ": event " + std::to_string(at) + ": \"" + key + "\" " + buf +
                             " is not a time from 0 to a year in microseconds");
  }
  return v;
}

long long tidOf(json const& e) {
  auto const it = e.find("tid");
  return it != e.end() && it->is_number_integer() ? it->get<long long>() : 0;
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
      [&](json const& e, std::size_t at) {
        std::string const ph = text(e, "ph");
        if (ph == "M" && text(e, "name") == "thread_name" && e.contains("args")) {
          std::string const name = text(e["args"], "name");
          if (name.find(" queue ") != std::string::npos) return;
          tracks[tidOf(e)] = name;
          if (tracks.size() > kMaxTracks)
            throw std::runtime_error(path + ": more than " + std::to_string(kMaxTracks) +
                                     " chip tracks: no picture can show them");
        } else if (ph == "X" || ph == "I" || ph == "i") {
          end = std::max(end, microseconds(e, "ts", path, at) + microseconds(e, "dur", path, at));
          transfers += ph == "X" && text(e, "cat") == "transfer";
        }
      });
  if (tracks.empty()) throw std::runtime_error(path + ": no chip tracks (thread_name events)");
  end = std::max(end, 1.0);

  constexpr int kLeft = 110, kTop = 50, kRow = 42, kBar = 22;
  std::map<long long, std::size_t> row;
  for (auto const& [tid, name] : tracks) row.emplace(tid, row.size());
  // Per row and pixel column: the worst result that ran in it, and whether a mark falls in it
  // (one mark per pixel is all a picture can show), so memory is that of the picture.
  std::vector<std::vector<std::uint8_t>> columns(tracks.size(),
                                                 std::vector<std::uint8_t>(width, 0));
  enum Marks : std::uint8_t { kTick = 1, kPull = 2, kSigbus = 4 };
  std::vector<std::vector<std::uint8_t>> marks(tracks.size(), std::vector<std::uint8_t>(width, 0));
  auto column = [&](double us) {
    return std::clamp(static_cast<int>(std::floor(static_cast<double>(width) * us / end)), 0,
                      width - 1);
  };

  // Second pass: each transfer into its row's columns, each instant into the marks.
  forEachEvent(
      path, [](json const&) {},
      [&](json const& e, std::size_t at) {
        std::string const ph = text(e, "ph");
        auto const r = row.find(tidOf(e));
        if (r == row.end()) return;
        double const ts = microseconds(e, "ts", path, at);
        if (ph == "X" && text(e, "cat") == "transfer") {
          std::string const result = e.contains("args") ? text(e["args"], "result") : "";
          double const to =
              static_cast<double>(width) * (ts + microseconds(e, "dur", path, at)) / end;
          int const first = column(ts);
          int const last =
              std::clamp(static_cast<int>(std::ceil(std::min(to, 1e9))) - 1, first, width - 1);
          auto const rank = static_cast<std::uint8_t>(rankOf(result));
          for (int c = first; c <= last; ++c)
            columns[r->second][c] = std::max(columns[r->second][c], rank);
        } else if (ph == "I" || ph == "i") {
          std::string const name = text(e, "name");
          std::uint8_t const kind = name == "card pulled"     ? kPull
                                    : name == "SIGBUS caught" ? kSigbus
                                    : name == "time-out" || name.rfind("fault injected", 0) == 0
                                        ? kTick
                                        : 0;
          marks[r->second][column(ts)] |= kind;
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
    for (int c = 0; c < width; ++c)
      if (marks[i][c] & kTick)
        svg << "<path d=\"M" << kLeft + c << ' ' << y + kBar
            << " l-3 6 h6 z\" fill=\"#fb8c00\"/>\n";
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    int const y = kTop + static_cast<int>(i) * kRow;
    for (int c = 0; c < width; ++c)
      for (std::uint8_t kind : {kPull, kSigbus}) {
        if ((marks[i][c] & kind) == 0) continue;
        bool const sigbus = kind == kSigbus;
        svg << "<line x1=\"" << kLeft + c << "\" y1=\"" << y - 4 << "\" x2=\"" << kLeft + c
            << "\" y2=\"" << y + kBar + 4 << "\" stroke=\"" << (sigbus ? "#b71c1c" : "#000000")
            << "\" stroke-width=\"2\"" << (sigbus ? " stroke-dasharray=\"3 2\"" : "") << "/>\n";
        svg << "<text x=\"" << kLeft + c + (sigbus ? 4 : -4) << "\" y=\"" << y - 6
            << "\" font-size=\"10\" text-anchor=\"" << (sigbus ? "start" : "end") << "\">"
            << (sigbus ? "SIGBUS caught" : "card pulled") << "</text>\n";
      }
  }
  // The time axis, in milliseconds, with about eight ticks of a round step.
  int const axis = kTop + static_cast<int>(tracks.size()) * kRow + 4;
  svg << "<line x1=\"" << kLeft << "\" y1=\"" << axis << "\" x2=\"" << kLeft + width << "\" y2=\""
      << axis << "\" stroke=\"#000000\"/>\n";
  double const rough = end / 1000 / 8;
  double step = std::pow(10.0, std::floor(std::log10(rough)));
  for (double m : {2.0, 5.0, 10.0})
    if (step < rough) step = std::pow(10.0, std::floor(std::log10(rough))) * m;
  for (int k = 0; k <= 20 && k * step <= end / 1000 + 1e-9; ++k) {
    double const t = k * step;
    double const px = kLeft + static_cast<double>(width) * t * 1000 / end;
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
