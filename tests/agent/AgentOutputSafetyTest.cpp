// The files a run writes (--timeline, --metrics, the ring of --ravelog, the picture of
// cmicdma-timeline-svg) against what a careless or hostile neighbour does: a refused run changes
// no file at all (the ring included, whatever option was refused); two names for one file are
// refused; a link planted at a name is refused, never followed; a second writer is refused,
// naming the process that holds the file; a long but valid name is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

#include "AgentRun.h"
#include "agent/Metrics.h"
#include "agent/Timeline.h"
#include "runtime/Ravelog.h"

namespace Agent {
namespace {

using Test::AgentChild;
using Test::AgentRun;
using Test::folderEntries;
using Test::ScratchFolder;
using Test::slurp;

// Every entry of a folder (one level down too) with what it is: a file's bytes, a link's
// target, "folder".
std::map<std::string, std::string> snapshot(std::string const& folder) {
  std::map<std::string, std::string> out;
  for (auto const& n : folderEntries(folder)) {
    std::string const p = folder + "/" + n;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t const k = ::readlink(p.c_str(), target, sizeof target);
      out[n] = "link:" + std::string(target, k > 0 ? static_cast<std::size_t>(k) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      out[n] = "folder";
      for (auto const& [m, what] : snapshot(p)) out[n + "/" + m] = what;
    } else {
      out[n] = "file:" + slurp(p);
    }
  }
  return out;
}

void makeRing(std::string const& ring, std::string const& tmp) {
  AgentChild child(
      {.args = {"--chip", "fe1600", "--requests", "40", "--pull", "fe1600-0@10", "--ravelog", ring},
       .tmpdir = tmp});
  ASSERT_EQ(child.wait().status, 0);
  ASSERT_FALSE(Zel::ravelogRead(ring).empty());
}

struct Refused {
  char const* name;
  std::function<void(ScratchFolder const&)> prepare;  // what is there before the run
  std::vector<std::string> args;                      // "@/" stands for the folder
  char const* why;                                    // part of the message
};

std::string const kForeign = "{\"notes\": \"mine\"}\n";

std::vector<Refused> const kRefused = {
    {"freshRingAndARefusedTimeline",
     [](ScratchFolder const& f) {
       makeRing(f / "ring", f / "tmp");
       std::ofstream(f / "notmine.json") << kForeign;
     },
     {"--ravelog", "@/ring", "--ravelog-fresh", "--timeline", "@/notmine.json"},
     "was not written by cmicdma-agent"},
    {"newRingAndARefusedMetrics",
     [](ScratchFolder const& f) { std::ofstream(f / "m.prom") << "# mine\nx 1\n"; },
     {"--ravelog", "@/new-ring", "--metrics", "@/m.prom"},
     "was not written by cmicdma-agent"},
    {"timelineAndMetricsInAMissingFolder",
     [](ScratchFolder const& f) {
       AgentChild child({.args = {"--chip", "arad", "--requests", "5", "--timeline", f / "t.json"},
                         .tmpdir = f / "tmp"});
       ASSERT_EQ(child.wait().status, 0);
     },
     {"--timeline", "@/t.json", "--metrics", "@/nowhere/m.prom"},
     "No such file or directory"},
    {"oneNameSpelledTwice",
     [](ScratchFolder const&) {},
     {"--timeline", "@/both", "--metrics", "@/./both"},
     "is the file --timeline names"},
    {"twoHardLinksOfOneFile",
     [](ScratchFolder const& f) {
       std::ofstream(f / "e");
       ASSERT_EQ(::link((f / "e").c_str(), (f / "f").c_str()), 0);
     },
     {"--timeline", "@/e", "--metrics", "@/f"},
     "is the file --timeline names"},
    {"theRingThroughAnotherFolder",
     [](ScratchFolder const& f) {
       ::mkdir((f / "sub").c_str(), 0755);
       ASSERT_EQ(::symlink("..", (f / "sub/up").c_str()), 0);
     },
     {"--ravelog", "@/r", "--metrics", "@/sub/up/r"},
     "is the file --ravelog names"},
    {"aLinkPlantedAtTheTimeline",
     [](ScratchFolder const& f) {
       std::ofstream(f / "precious.txt") << "precious\n";
       ASSERT_EQ(::symlink((f / "precious.txt").c_str(), (f / "t.json").c_str()), 0);
     },
     {"--timeline", "@/t.json"},
     "is a symbolic link"},
    {"aLinkPlantedAtTheMetrics",
     [](ScratchFolder const& f) {
       ASSERT_EQ(::symlink((f / "gone.txt").c_str(), (f / "m.prom").c_str()), 0);
     },
     {"--metrics", "@/m.prom"},
     "is a symbolic link"},
};

class AgentRefusedRun : public ::testing::TestWithParam<Refused> {};

TEST_P(AgentRefusedRun, ChangesNoFile) {
  Refused const& c = GetParam();
  ScratchFolder files;
  ::mkdir((files / "tmp").c_str(), 0755);
  c.prepare(files);
  if (HasFatalFailure()) return;
  std::vector<std::string> args = {"--requests", "20"};
  for (std::string a : c.args) {
    if (a.rfind("@/", 0) == 0) a = files.path() + a.substr(1);
    args.push_back(a);
  }
  auto const before = snapshot(files.path());
  AgentChild child({.args = args, .tmpdir = files / "tmp"});
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  EXPECT_EQ(snapshot(files.path()), before) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentRefusedRun, ::testing::ValuesIn(kRefused),
                         [](auto const& info) { return std::string(info.param.name); });

// A second agent on a file the first is writing is refused, naming the first; the first's file
// is whole when it ends.
TEST(AgentOutputs, HaveOneWriterAndTheSecondIsToldWhoHoldsThem) {
  ScratchFolder files;
  std::string const timeline = files / "t.json", metrics = files / "m.prom", ring = files / "ring";
  AgentChild first(
      {.args = {"--requests", "100000000", "--timeline", timeline, "--metrics", metrics,
                "--metrics-interval", "0.05", "--ravelog", ring, "--no-progress"},
       .tmpdir = files.path()});
  ASSERT_TRUE(first.waitForSystem());
  // Once the first has put its metrics in place the files are its own, under their names.
  for (int i = 0; i < 2000 && slurp(metrics).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto const& [option, path] : {std::pair{"--timeline", timeline}, {"--metrics", metrics}}) {
    AgentChild second({.args = {"--requests", "10", option, path}, .tmpdir = files.path()});
    AgentRun const r = second.wait();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string(option) + ": " + path +
                         " is being written by another process (pid " +
                         std::to_string(first.pid()) + ", cmicdma-agent)"),
              std::string::npos)
        << r.err;
  }
  // The ring's own lock refuses a second writer too, and what the refused run had taken already
  // (a new timeline's name) is given back.
  AgentChild second({.args = {"--requests", "10", "--ravelog", ring, "--ravelog-fresh",
                              "--timeline", files / "new.json"},
                     .tmpdir = files.path()});
  AgentRun const refused = second.wait();
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("--ravelog: " + ring + " is being written by another process"),
            std::string::npos)
      << refused.err;
  for (auto const& n : folderEntries(files.path())) EXPECT_NE(n, "new.json");
  first.signal(SIGTERM);
  AgentRun const r = first.wait();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_FALSE(nlohmann::json::parse(slurp(timeline), nullptr, false).is_discarded());
  EXPECT_EQ(slurp(metrics).rfind(MetricsFile::kSignature, 0), 0u);
  std::vector<std::string> left = folderEntries(files.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"m.prom", "ring", "t.json"}));
}

TEST(AgentOutputs, WithLongButValidNamesAreWritten) {
  ScratchFolder files;
  std::string const name(250, 'n');  // the system's limit is 255 bytes
  std::string const timeline = files / (name + ".json"), metrics = files / (name + ".prom");
  AgentChild child(
      {.args = {"--chip", "arad", "--requests", "20", "--timeline", timeline, "--metrics", metrics},
       .tmpdir = files.path()});
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(timeline).rfind(Timeline::kSignature, 0), 0u);
  EXPECT_EQ(slurp(metrics).rfind(MetricsFile::kSignature, 0), 0u);
}

// The picture tool: the same rules for its OUT.svg.
TEST(TimelineSvgOutput, IsNeverWrittenThroughALinkNorOverItsTimeline) {
  ScratchFolder files;
  std::string const timeline = files / "t.json";
  AgentChild child({.args = {"--chip", "arad", "--requests", "20", "--timeline", timeline},
                    .tmpdir = files.path()});
  ASSERT_EQ(child.wait().status, 0);
  std::string const tool =
      std::string(CMICDMA_AGENT).substr(0, std::string(CMICDMA_AGENT).rfind('/')) +
      "/cmicdma-timeline-svg";
  std::ofstream(files / "precious.txt") << "precious\n";
  ASSERT_EQ(::symlink((files / "precious.txt").c_str(), (files / "link.svg").c_str()), 0);
  auto const before = snapshot(files.path());
  for (std::string const& out : {files / "link.svg", timeline, files / "./t.json"}) {
    int const raw =
        std::system(("'" + tool + "' '" + timeline + "' '" + out + "' 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 2) << out;
  }
  EXPECT_EQ(snapshot(files.path()), before);
  std::string const name(250, 'p');
  int const raw = std::system(
      ("'" + tool + "' '" + timeline + "' '" + (files / (name + ".svg")) + "'").c_str());
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  EXPECT_EQ(slurp(files / (name + ".svg")).rfind("<svg", 0), 0u);
}

}  // namespace
}  // namespace Agent
