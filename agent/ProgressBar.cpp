/*
 * Sums the items into one bar and one count, cuts the text to the terminal's width and draws it
 * over the line before. The rate limit is checked before the terminal is measured, so a skipped
 * update costs only a clock reading.
 */
#include "agent/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "runtime/Clock.h"

namespace Agent {

std::size_t ProgressBar::terminalWidth(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  // The whole value must be a number above 0: "120" is used, while "120x" and "0" fall through to
  // 80.
  if (char const* columns = std::getenv("COLUMNS"); columns != nullptr) {
    std::size_t n = 0;
    char const* end = columns + std::strlen(columns);
    auto const r = std::from_chars(columns, end, n);
    if (r.ec == std::errc() && r.ptr == end && n > 0) return n;
  }
  return 80;
}

std::string ProgressBar::line(std::vector<ProgressItem> const& items, std::size_t width) {
  std::uint64_t done = 0, total = 0;
  for (auto const& i : items) {
    done += i.done;
    total += i.total;
  }
  // The bar shrinks on a narrow terminal, down to nothing; the counts come first.
  std::string const counts = std::to_string(done) + "/" + std::to_string(total);
  // The 3 is for the two brackets and the space. Counts of "5/20" take 4 columns, so a width of 20
  // leaves 13 for the bar and a width of 7 none.
  std::size_t const bar =
      std::min<std::size_t>(24, width > counts.size() + 3 ? width - counts.size() - 3 : 0);
  std::string text;
  if (bar > 0) {
    // A total of 0 shows a full bar and avoids the division; min() keeps a done above total inside
    // the bar.
    std::size_t const filled =
        total == 0 ? bar
                   : std::min(bar, static_cast<std::size_t>(static_cast<double>(bar) *
                                                            static_cast<double>(done) /
                                                            static_cast<double>(total)));
    text = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] ";
  }
  text += counts;
  for (auto const& i : items) {
    std::string const chip =
        "  " + i.name + " " + std::to_string(i.done) + "/" + std::to_string(i.total);
    if (text.size() + chip.size() > width) break;
    text += chip;
  }
  if (text.size() > width) text.resize(width);
  return text;
}

void ProgressBar::update(std::vector<ProgressItem> const& items, bool force) {
  if (!enabled_) return;
  double const t = Zel::now();
  if (!force && t - last_ < interval_) return;
  last_ = t;
  // One column short of the width: a line that fills the last column wraps on some terminals.
  std::size_t const width = terminalWidth(fd_);
  os_ << '\r' << line(items, width > 1 ? width - 1 : 1) << "\033[K" << std::flush;
  drawn_ = true;
}

void ProgressBar::clear() {
  if (!enabled_ || !drawn_) return;
  os_ << "\r\033[K" << std::flush;
  drawn_ = false;
}

}  // namespace Agent
