/*
 * Builds the one-line progress text from the chips' counters and redraws it in place; update()
 * limits how often, and clear() erases the line if one is showing.
 */
#include "agent/ProgressBar.h"

#include <algorithm>

#include "runtime/Clock.h"

namespace Agent {

std::string ProgressBar::line(std::vector<ProgressItem> const& items, std::size_t width) {
  std::uint64_t done = 0, total = 0;
  std::string chips;
  for (auto const& i : items) {
    done += i.done;
    total += i.total;
    chips += "  " + i.name + " " + std::to_string(i.done) + "/" + std::to_string(i.total);
  }
  constexpr std::size_t kBar = 24;
  // Integer division rounds down: 5 of 20 done gives 24 * 5 / 20 = 6 marks. A total of 0 shows a
  // full bar instead of dividing by zero. `done` must not exceed `total`, or the count of dots
  // wraps.
  std::size_t const filled = total == 0 ? kBar : static_cast<std::size_t>(kBar * done / total);
  std::string text = "[" + std::string(filled, '#') + std::string(kBar - filled, '.') + "] " +
                     std::to_string(done) + "/" + std::to_string(total) + chips;
  if (text.size() > width) text.resize(width);
  return text;
}

void ProgressBar::update(std::vector<ProgressItem> const& items, bool force) {
  if (!enabled_) return;
  double const t = Zel::now();
  if (!force && t - last_ < interval_) return;
  last_ = t;
  os_ << '\r' << line(items, 160) << "\033[K" << std::flush;
  drawn_ = true;
}

void ProgressBar::clear() {
  if (!enabled_ || !drawn_) return;
  os_ << "\r\033[K" << std::flush;
  drawn_ = false;
}

}  // namespace Agent
