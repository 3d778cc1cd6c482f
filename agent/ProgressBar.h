// ProgressBar: one line on a terminal showing, per chip, requests done out of total.
//
// It redraws the same line in place ("\r", the line, then "erase to end of line") at most
// every `interval` seconds of Zel::now(), and clears it when the run ends, so that the summary
// that follows starts on a clean line. The line fits the terminal: its width is asked of the
// terminal (TIOCGWINSZ) at each drawing, so a resized window is followed, with COLUMNS and then
// 80 columns as fallbacks, and the line stays one column short of it, so it never wraps. Chips
// that do not fit are left out whole. Off a terminal it writes nothing at all.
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
  // `fd` is the terminal `os` writes to, asked for its width.
  ProgressBar(std::ostream& os, bool enabled, int fd = 2, double interval = 0.1)
      : os_(os), enabled_(enabled), fd_(fd), interval_(interval) {}

  bool enabled() const { return enabled_; }
  // Redraws when the last drawing is `interval` old (or `force`).
  void update(std::vector<ProgressItem> const& items, bool force = false);
  // Removes the line.
  void clear();

  // The text of the line for these items, at most `width` columns.
  static std::string line(std::vector<ProgressItem> const& items, std::size_t width);
  // Columns of the terminal on `fd`; COLUMNS when it says nothing; 80 when neither does.
  static std::size_t terminalWidth(int fd);

 private:
  std::ostream& os_;
  bool enabled_;
  int fd_;
  double interval_;
  double last_ = -1e300;
  bool drawn_ = false;
};

}  // namespace Agent
