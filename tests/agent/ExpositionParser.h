// A small reader of the Prometheus text exposition format (version 0.0.4), strict enough to
// catch what a scraper would refuse: HELP and TYPE once per family and before its samples, a
// family's samples together, valid metric and label names, quoted and escaped label values,
// numbers that are numbers, no series twice, and histograms whose buckets count upwards to
// le="+Inf", which equals their _count. The agent's tests use it where promtool is missing, and
// beside it where it is there.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Agent::Test {

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

struct Exposition {
  std::map<std::string, std::string> help, type;
  std::vector<Sample> samples;
  std::vector<std::string> errors;  // empty when the text is valid

  // The value of the one sample of that name and labels; NaN when there is none.
  double value(std::string const& name, std::map<std::string, std::string> const& labels) const {
    for (auto const& s : samples)
      if (s.name == name && s.labels == labels) return s.value;
    return std::nan("");
  }

  // What Prometheus' histogram_quantile(q, ...) answers over the `_bucket` samples of `family`
  // with these labels (besides le): the bucket holding rank q * count, linear inside it, from
  // 0 in the first bucket; the largest finite bound when the rank falls in +Inf.
  double histogramQuantile(double q, std::string const& family,
                           std::map<std::string, std::string> const& labels) const {
    std::vector<std::pair<double, double>> buckets;  // (le, cumulative count)
    for (auto const& s : samples) {
      if (s.name != family + "_bucket" || !s.labels.count("le")) continue;
      auto rest = s.labels;
      rest.erase("le");
      if (rest != labels) continue;
      std::string const le = s.labels.at("le");
      buckets.push_back({le == "+Inf" ? INFINITY : std::stod(le), s.value});
    }
    std::sort(buckets.begin(), buckets.end());
    if (buckets.empty() || buckets.back().second == 0) return std::nan("");
    double const rank = q * buckets.back().second;
    for (std::size_t b = 0; b < buckets.size(); ++b) {
      if (buckets[b].second < rank) continue;
      if (std::isinf(buckets[b].first)) return b == 0 ? std::nan("") : buckets[b - 1].first;
      double const start = b == 0 ? 0 : buckets[b - 1].first;
      double const below = b == 0 ? 0 : buckets[b - 1].second;
      double const in = buckets[b].second - below;
      return start + (buckets[b].first - start) * (in == 0 ? 1 : (rank - below) / in);
    }
    return std::nan("");
  }
};

// [a-zA-Z_:][a-zA-Z0-9_:]* for metric names, [a-zA-Z_][a-zA-Z0-9_]* for label names.
inline bool validName(std::string const& name, bool colons) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char const c = name[i];
    bool const letter =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colons && c == ':');
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

inline Exposition parseExposition(std::string const& text) {
  Exposition out;
  auto error = [&](std::size_t line, std::string const& why) {
    out.errors.push_back("line " + std::to_string(line) + ": " + why);
  };
  if (!text.empty() && text.back() != '\n') error(0, "the text does not end with a newline");
  std::set<std::string> seenFamilies, series;
  std::string current;  // the family whose samples are being read
  auto familyOf = [&](std::string const& name) {
    for (char const* suffix : {"_bucket", "_sum", "_count"}) {
      std::string const s = suffix;
      if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
        std::string const base = name.substr(0, name.size() - s.size());
        if (out.type.count(base) && out.type[base] == "histogram") return base;
      }
    }
    return name;
  };
  std::istringstream in(text);
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty()) continue;
    if (line[0] == '#') {
      std::istringstream words(line.substr(1));
      std::string keyword, name;
      words >> keyword >> name;
      if (keyword != "HELP" && keyword != "TYPE") continue;  // a comment
      if (!validName(name, true)) error(number, "bad metric name '" + name + "'");
      std::string rest;
      std::getline(words, rest);
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      auto& table = keyword == "HELP" ? out.help : out.type;
      if (table.count(name)) error(number, keyword + " for " + name + " twice");
      if (seenFamilies.count(name)) error(number, keyword + " for " + name + " after its samples");
      if (keyword == "TYPE" && rest != "counter" && rest != "gauge" && rest != "histogram" &&
          rest != "summary" && rest != "untyped")
        error(number, "unknown type '" + rest + "'");
      if (keyword == "HELP" && rest.empty()) error(number, "empty HELP for " + name);
      table[name] = rest;
      continue;
    }
    Sample s;
    std::size_t i = 0;
    while (i < line.size() && line[i] != '{' && line[i] != ' ') ++i;
    s.name = line.substr(0, i);
    if (!validName(s.name, true)) error(number, "bad metric name '" + s.name + "'");
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        std::size_t const eq = line.find('=', i);
        if (eq == std::string::npos) {
          error(number, "label without '='");
          break;
        }
        std::string const label = line.substr(i, eq - i);
        if (!validName(label, false)) error(number, "bad label name '" + label + "'");
        i = eq + 1;
        if (i >= line.size() || line[i] != '"') {
          error(number, "label value not quoted");
          break;
        }
        std::string value;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\' && i + 1 < line.size()) {
            char const c = line[++i];
            if (c != '\\' && c != '"' && c != 'n') error(number, "bad escape in a label value");
            value += c == 'n' ? '\n' : c;
          } else {
            value += line[i];
          }
        }
        if (i >= line.size()) {
          error(number, "unclosed label value");
          break;
        }
        ++i;  // the closing quote
        if (s.labels.count(label)) error(number, "label " + label + " twice");
        s.labels[label] = value;
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size() || line[i] != '}') error(number, "unclosed label set");
      ++i;
    }
    if (i >= line.size() || line[i] != ' ') {
      error(number, "no value");
      continue;
    }
    std::string const value = line.substr(i + 1, line.find(' ', i + 1) - i - 1);
    char* end = nullptr;
    s.value = value == "+Inf"   ? HUGE_VAL
              : value == "-Inf" ? -HUGE_VAL
                                : std::strtod(value.c_str(), &end);
    if (value != "+Inf" && value != "-Inf" &&
        (value.empty() || end != value.c_str() + value.size()))
      error(number, "value '" + value + "' is not a number");
    std::string const family = familyOf(s.name);
    if (!out.help.count(family) || !out.type.count(family))
      error(number, "no HELP and TYPE before the samples of " + family);
    if (family != current) {
      if (seenFamilies.count(family)) error(number, "samples of " + family + " not together");
      seenFamilies.insert(family);
      current = family;
    }
    std::string id = s.name;
    for (auto const& [k, v] : s.labels) id += "," + k + "=" + v;
    if (!series.insert(id).second) error(number, "series " + id + " twice");
    if (out.type[family] == "counter" &&
        (s.name.size() < 6 || s.name.compare(s.name.size() - 6, 6, "_total") != 0))
      error(number, "counter " + s.name + " does not end with _total");
    out.samples.push_back(std::move(s));
  }
  // Histograms: per label set (less le), buckets in order, counting upwards, ending with +Inf
  // equal to _count.
  for (auto const& [family, type] : out.type) {
    if (type != "histogram") continue;
    std::map<std::map<std::string, std::string>, std::vector<std::pair<double, double>>> buckets;
    std::map<std::map<std::string, std::string>, double> counts;
    for (auto const& s : out.samples) {
      if (s.name == family + "_bucket") {
        auto labels = s.labels;
        if (!labels.count("le")) {
          out.errors.push_back(family + ": a bucket without le");
          continue;
        }
        std::string const le = labels["le"];
        labels.erase("le");
        buckets[labels].push_back(
            {le == "+Inf" ? HUGE_VAL : std::strtod(le.c_str(), nullptr), s.value});
      } else if (s.name == family + "_count") {
        counts[s.labels] = s.value;
      }
    }
    for (auto const& [labels, list] : buckets) {
      for (std::size_t k = 1; k < list.size(); ++k) {
        if (!(list[k].first > list[k - 1].first)) out.errors.push_back(family + ": le not rising");
        if (list[k].second < list[k - 1].second)
          out.errors.push_back(family + ": buckets not cumulative");
      }
      if (list.empty() || list.back().first != HUGE_VAL)
        out.errors.push_back(family + ": the last bucket is not le=\"+Inf\"");
      else if (!counts.count(labels) || counts[labels] != list.back().second)
        out.errors.push_back(family + ": the +Inf bucket is not _count");
    }
  }
  return out;
}

}  // namespace Agent::Test
