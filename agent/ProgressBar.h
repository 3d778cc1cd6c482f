// ProgressBar: one line on a terminal showing, per chip, requests done out of total.
//
// It redraws the same line in place ("\r", then the line, then "clear to end of line") at most
// every `interval` seconds of Zel::now(), and clears it when the run ends, so that the summary
// that follows starts on a clean line. Off a terminal it writes nothing at all.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Agent {

struct ProgressItem {
  std::string name;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

class ProgressBar {
 public:
  ProgressBar(std::ostream& os, bool enabled, double interval = 0.1)
      : os_(os), enabled_(enabled), interval_(interval) {}

  bool enabled() const { return enabled_; }
  // Redraws when the last drawing is `interval` old (or `force`).
  void update(std::vector<ProgressItem> const& items, bool force = false);
  // Removes the line.
  void clear();

  // The text of the line for these items, fit to `width` columns.
  static std::string line(std::vector<ProgressItem> const& items, std::size_t width);

 private:
  std::ostream& os_;
  bool enabled_;
  double interval_;
  double last_ = -1e300;
  bool drawn_ = false;
};

}  // namespace Agent
