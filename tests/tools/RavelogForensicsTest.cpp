// A process that dies leaves its last Ravelog records in the ring file: a child writes records
// and aborts; the parent decodes them, with the library and with cmicdma-ravelog.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/Ravelog.h"

namespace {

// The pid keeps test processes that run at the same time apart. The parent computes the name
// before it forks, so the child writes the very file the parent reads.
std::string ringPath() {
  return std::string(::testing::TempDir()) + "cmicdma-forensics-" + std::to_string(::getpid());
}

// Goes through the shell, so an empty args runs the tool with no argument, and stderr is merged
// into the lines. The tool's exit status is dropped; callers judge by the lines alone, and a
// failed popen gives none, which fails their count checks.
std::vector<std::string> runTool(std::string const& args) {
  std::vector<std::string> lines;
  FILE* p = ::popen((std::string(CMICDMA_RAVELOG_TOOL) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return lines;
  // fgets takes at most 511 characters at a time, so a longer line would come back as several
  // entries and upset the callers' line counts.
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  ::pclose(p);
  return lines;
}

TEST(RavelogForensics, LastRecordsOfAnAbortedProcessAreDecoded) {
  std::string const path = ringPath();
  constexpr int kRecords = 10000;  // far more than the ring holds: the newest must win
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Zel::ravelogOpen(path, 256 * 1024);  // room for about 750 records
    for (int i = 0; i < kRecords; ++i) {
      ZEL_RAVELOG("%s: request %s:%u failed", "requestDir", "l2", i);
    }
    ZEL_RAVELOG("%s: last words before %s", "requestDir", "abort");
    // Ends the child without closing the ring and without returning into the test runner, which
    // would otherwise go on running tests in two processes.
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WTERMSIG means something only for a child that a signal ended, so this is asserted first.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  std::vector<Zel::RavelogRecord> const records = Zel::ravelogRead(path);
  // The check of the last but one record below indexes size() - 2, which would wrap around with
  // fewer than two records.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.back().text, "requestDir: last words before abort");
  EXPECT_EQ(records[records.size() - 2].text,
            "requestDir: request l2:" + std::to_string(kRecords - 1) + " failed");
  // The oldest records have been overwritten, so the first seq is not fixed; what must hold is
  // that the survivors follow one another without a gap.
  for (std::size_t i = 1; i < records.size(); ++i) {
    EXPECT_EQ(records[i].seq, records[i - 1].seq + 1) << "records out of order at " << i;
  }

  std::vector<std::string> const lines = runTool(path);
  // As stderr is merged in, this also fails if the tool adds a damage report to the records.
  ASSERT_EQ(lines.size(), records.size());
  EXPECT_NE(lines.back().find("RavelogForensicsTest.cpp:"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(" requestDir: last words before abort"), std::string::npos)
      << lines.back();
  std::remove(path.c_str());
}

TEST(RavelogForensics, ToolRefusesWhatIsNotARing) {
  struct Case {
    std::string args;
    std::string wantInOutput;
  };
  std::string const notRing = ringPath() + ".txt";
  FILE* f = std::fopen(notRing.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("hello, not a ring\n", f);
  std::fclose(f);
  Case const cases[] = {
      {"", "usage: cmicdma-ravelog [--json] RING_FILE"},
      {"/nonexistent/ring", "/nonexistent/ring"},
      {notRing, notRing},
  };
  for (Case const& c : cases) {
    std::vector<std::string> const lines = runTool(c.args);
    ASSERT_EQ(lines.size(), 1u) << c.args;
    EXPECT_NE(lines[0].find(c.wantInOutput), std::string::npos) << lines[0];
  }
  std::remove(notRing.c_str());
}

}  // namespace
