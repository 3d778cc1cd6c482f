// The progress bar on terminals of every width: one line that never reaches the last column,
// redrawn in place, with the terminal's width asked of it and COLUMNS as the fallback.
#include "agent/ProgressBar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace Agent {
namespace {

std::vector<ProgressItem> chips(std::size_t n) {
  std::vector<ProgressItem> items;
  for (std::size_t i = 0; i < n; ++i)
    items.push_back({"fe1600-" + std::to_string(i), 1234 * i % 15001, 15000});
  return items;
}

TEST(ProgressBar, LineFitsEveryWidthAndKeepsTheCountsFirst) {
  for (std::size_t n : {1u, 3u, 40u}) {
    auto const items = chips(n);
    std::uint64_t done = 0;
    for (auto const& i : items) done += i.done;
    // A count past its total (a bookkeeping slip) must not break the bar either.
    std::vector<ProgressItem> over = items;
    over[0].done = 99999;
    ASSERT_LE(ProgressBar::line(over, 60).size(), 60u);
    std::string const counts = std::to_string(done) + "/" + std::to_string(15000 * n);
    for (std::size_t width = 1; width <= 300; ++width) {
      std::string const line = ProgressBar::line(items, width);
      ASSERT_LE(line.size(), width) << n << " chips, width " << width;
      EXPECT_EQ(line.find('\n'), std::string::npos);
      if (width >= counts.size()) {
        EXPECT_NE(line.find(counts), std::string::npos) << line;
      }
    }
  }
  // Wide enough: every chip is there, none cut in the middle.
  std::string const wide = ProgressBar::line(chips(3), 200);
  EXPECT_NE(wide.find("fe1600-2 2468/15000"), std::string::npos) << wide;
  std::string const narrow = ProgressBar::line(chips(3), 60);
  EXPECT_EQ(narrow.find("fe1600-2"), std::string::npos) << narrow;
}

struct WidthCase {
  char const* columns;  // nullptr: unset
  std::size_t want;
};

class ProgressBarWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ProgressBarWidth, FallsBackToColumnsThenEighty) {
  WidthCase const& c = GetParam();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // not a terminal: the width comes from COLUMNS or the default
  if (c.columns != nullptr)
    ::setenv("COLUMNS", c.columns, 1);
  else
    ::unsetenv("COLUMNS");
  EXPECT_EQ(ProgressBar::terminalWidth(fds[1]), c.want);

  std::ostringstream os;
  ProgressBar bar(os, true, fds[1]);
  bar.update(chips(20), true);
  bar.update(chips(20), true);
  bar.clear();
  // Each drawing: "\r", at most width - 1 columns, "erase to end of line"; no newline ever.
  std::string const text = os.str();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  std::size_t from = 0;
  int drawings = 0;
  while ((from = text.find('\r', from)) != std::string::npos) {
    std::size_t const end = text.find("\033[K", from);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(end - from - 1, c.want);
    from = end;
    ++drawings;
  }
  EXPECT_EQ(drawings, 3);  // two drawings and the clearing
  ::unsetenv("COLUMNS");
  ::close(fds[0]);
  ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressBarWidth,
                         ::testing::Values(WidthCase{"57", 57}, WidthCase{"200", 200},
                                           WidthCase{"junk", 80}, WidthCase{"0", 80},
                                           WidthCase{nullptr, 80}));

TEST(ProgressBar, OffATerminalWritesNothing) {
  std::ostringstream os;
  ProgressBar bar(os, false);
  bar.update(chips(2), true);
  bar.clear();
  EXPECT_EQ(os.str(), "");
}

}  // namespace
}  // namespace Agent
