// The files a person names to the agent: a ring file (--ravelog) that is not a ring of ours is
// refused and left exactly as it was; an existing ring is continued, its records kept and its
// sequence numbers going on, unless --ravelog-fresh asks for a new one; a run that cannot start
// does not touch it; a ring the filesystem cannot hold fails the run, naming the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "AgentRun.h"
#include "runtime/Ravelog.h"

namespace Agent {
namespace {

using Test::AgentChild;
using Test::AgentRun;
using Test::folderEntries;
using Test::ScratchFolder;
using Test::slurp;

// What a path is: its type and, for a regular file, its bytes.
std::string snapshot(std::string const& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  return "file:" + slurp(path);
}

struct BadRing {
  char const* name;
  char const* file;  // in the scratch folder
  void (*make)(std::string const& path);
  int status;
  char const* why;  // part of the message
};

BadRing const kBadRings[] = {
    {.name = "textFile",
     .file = "README.md",
     .make = [](std::string const& p) { std::ofstream(p) << "# precious\n"; },
     .status = 2,
     .why = "left as it is"},
    {.name = "binaryFile",
     .file = "data.bin",
     .make = [](std::string const& p) { std::ofstream(p) << std::string(8192, '\x5a'); },
     .status = 2,
     .why = "left as it is"},
    {.name = "folder",
     .file = "folder",
     .make = [](std::string const& p) { ::mkdir(p.c_str(), 0755); },
     .status = 2,
     .why = "folder"},
    // A FIFO is refused at once, not waited on.
    {.name = "fifo",
     .file = "fifo",
     .make = [](std::string const& p) { ::mkfifo(p.c_str(), 0644); },
     .status = 2,
     .why = "regular file"},
    {.name = "missingFolder",
     .file = "nowhere/ring",
     .make = [](std::string const&) {},
     .status = 2,
     .why = "No such file or directory"},
};

class AgentRavelogRefuses : public ::testing::TestWithParam<BadRing> {};

TEST_P(AgentRavelogRefuses, AFileThatIsNotARingOfOursAndLeavesItAsItWas) {
  BadRing const& c = GetParam();
  ScratchFolder files, tmp;
  std::string const path = files / c.file;
  c.make(path);
  std::string const before = snapshot(path);
  AgentChild child({.args = {"--requests", "20", "--ravelog", path}, .tmpdir = tmp.path()});
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("cmicdma-agent: --ravelog: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(see cmicdma-agent --help)\n"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(path), before);
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentRavelogRefuses, ::testing::ValuesIn(kBadRings),
                         [](auto const& info) { return std::string(info.param.name); });

// A run with a pulled card writes records (the caught SIGBUS, the failed requests).
AgentRun runWithRing(std::string const& ring, std::string const& tmp, bool fresh = false,
                     long fileSizeLimit = -1) {
  std::vector<std::string> args = {"--chip", "fe1600",      "--requests", "40",
                                   "--pull", "fe1600-0@10", "--ravelog",  ring};
  if (fresh) args.push_back("--ravelog-fresh");
  AgentChild child({.args = args, .tmpdir = tmp, .fileSizeLimit = fileSizeLimit});
  return child.wait();
}

std::set<std::pair<Zel::U64, double>> seqAndTime(std::vector<Zel::RavelogRecord> const& rs) {
  std::set<std::pair<Zel::U64, double>> out;
  for (auto const& r : rs) out.insert({r.seq, r.time});
  return out;
}

TEST(AgentRavelog, AnExistingRingIsContinuedAndStartedAnewOnlyWhenAsked) {
  ScratchFolder files, tmp;
  std::string const ring = files / "ring";
  ASSERT_EQ(runWithRing(ring, tmp.path()).status, 0);
  auto const first = Zel::ravelogRead(ring);
  ASSERT_FALSE(first.empty());

  ASSERT_EQ(runWithRing(ring, tmp.path()).status, 0);
  auto const second = Zel::ravelogRead(ring);
  auto const kept = seqAndTime(second);
  for (auto const& r : first) EXPECT_TRUE(kept.count({r.seq, r.time})) << "lost record " << r.seq;
  EXPECT_GT(second.size(), first.size());
  Zel::U64 const firstNewest = std::max_element(first.begin(), first.end(), [](auto& a, auto& b) {
                                 return a.seq < b.seq;
                               })->seq;
  auto const old = seqAndTime(first);
  for (auto const& r : second) {
    if (!old.count({r.seq, r.time})) {
      EXPECT_GT(r.seq, firstNewest);
    }
  }

  ASSERT_EQ(runWithRing(ring, tmp.path(), true).status, 0);
  auto const fresh = Zel::ravelogRead(ring);
  ASSERT_FALSE(fresh.empty());
  EXPECT_EQ(fresh.front().seq, 1u);
  for (auto const& r : fresh) EXPECT_FALSE(kept.count({r.seq, r.time})) << r.seq;
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
}

TEST(AgentRavelog, ARunThatCannotStartLeavesTheRingUntouched) {
  ScratchFolder files, tmp;
  std::string const ring = files / "ring";
  ASSERT_EQ(runWithRing(ring, tmp.path()).status, 0);
  std::string const before = snapshot(ring);
  // The register windows cannot be made: the system does not stand, the ring is not opened,
  // by the workload and by the shell alike.
  AgentRun const workload = runWithRing(ring, tmp.path(), true, 1024);
  AgentChild shell({.args = {"shell", "--chip", "fe1600", "--ravelog", ring, "--ravelog-fresh"},
                    .tmpdir = tmp.path(),
                    .fileSizeLimit = 1024});
  AgentRun const shellRun = shell.wait();
  for (AgentRun const* r : {&workload, &shellRun}) {
    EXPECT_EQ(r->status, 1) << r->err;
    EXPECT_NE(r->err.find(".regs"), std::string::npos) << r->err;
    EXPECT_EQ(snapshot(ring), before);
  }
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
}

TEST(AgentRavelog, ARingTheFilesystemCannotHoldFailsTheRunNamingTheFile) {
  ScratchFolder files, tmp;
  std::string const ring = files / "ring";
  // Room for the register windows (at most 200 KiB each), none for a 1 MiB ring.
  AgentRun const r = runWithRing(ring, tmp.path(), false, 400 << 10);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(ring), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(ring), "missing");
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace Agent
