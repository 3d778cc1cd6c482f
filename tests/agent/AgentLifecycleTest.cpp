// The agent as a process: a stop signal ends a real run with the summary so far, marked
// interrupted, and status 128+N; an output that cannot be written is an error; and on every way
// out (a normal end, a signal, a failed start, a full device, a closed pipe) the temporary
// folder with the register window files is gone from TMPDIR.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "AgentRun.h"

namespace Agent {
namespace {

using nlohmann::json;
using Test::AgentChild;
using Test::AgentRun;
using Test::folderEntries;
using Test::ScratchFolder;
using Test::slurp;

// Per chip, the results add up to the requests, and to the run's count.
void expectConsistent(json const& j) {
  std::uint64_t requests = 0;
  for (auto const& c : j["chips"]) {
    std::uint64_t sum = 0;
    for (auto const& [name, n] : c["results"].items()) sum += n.get<std::uint64_t>();
    EXPECT_EQ(sum, c["requests"].get<std::uint64_t>()) << c.dump();
    EXPECT_EQ(c["mismatches"], 0);
    requests += sum;
  }
  EXPECT_EQ(j["requests"].get<std::uint64_t>(), requests);
}

struct SignalCase {
  char const* name;
  int signal;
  bool json;
};

class AgentSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(AgentSignals, EndTheRunWithTheSummarySoFarMarkedInterruptedAndLeaveNothingBehind) {
  SignalCase const& c = GetParam();
  ScratchFolder tmp;
  std::vector<std::string> args = {"--requests", "100000000", "--no-progress"};
  if (c.json) args.push_back("--json");
  AgentChild child({.args = args, .tmpdir = tmp.path()});
  ASSERT_TRUE(child.waitForSystem());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the run
  child.signal(c.signal);
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
  EXPECT_EQ(r.err, "");
  if (c.json) {
    json const j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["interrupted"], true);
    EXPECT_EQ(j["signal"], c.name);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["problems"], json::array());
    EXPECT_EQ(j["planned"], 300000000u);
    EXPECT_LT(j["requests"].get<std::uint64_t>(), 300000000u);
    expectConsistent(j);
  } else {
    EXPECT_NE(r.out.find(std::string(": INTERRUPTED by ") + c.name), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" of 300000000 requests in "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("problem:"), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentSignals,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT, true},
                                           SignalCase{"SIGTERM", SIGTERM, false},
                                           SignalCase{"SIGHUP", SIGHUP, true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(AgentSignals, ASecondSignalWithdrawsTheRequestsStillInFlight) {
  // Every transfer stalls and takes two seconds to time out: after the first signal the four
  // in flight cannot end before the second.
  ScratchFolder tmp;
  AgentChild child(
      {.args = {"--chip", "fe1600", "--requests", "100", "--blocking", "0", "--stall-rate", "1",
                "--entries", "1000-1000", "--latency-per-entry", "0.0005", "--json"},
       .tmpdir = tmp.path()});
  ASSERT_TRUE(child.waitForSystem());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  child.signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  child.signal(SIGINT);
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, 128 + SIGINT) << r.out << r.err;
  json const j = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["interrupted"], true);
  EXPECT_GT(j["withdrawn"].get<std::uint64_t>(), 0u) << r.out;
  EXPECT_EQ(j["chips"][0]["withdrawn"], j["withdrawn"]);
  EXPECT_EQ(j["problems"], json::array());  // withdrawn requests are no fault
  expectConsistent(j);
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
}

TEST(AgentSignals, EndTheShellWaitingForInputAndLeaveNothingBehind) {
  ScratchFolder tmp;
  AgentChild child({.args = {"shell", "--chip", "arad"}, .tmpdir = tmp.path(), .openStdin = true});
  ASSERT_TRUE(child.waitForSystem());
  child.signal(SIGTERM);
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.out << r.err;
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
}

// The shell reads its input as a good filter does: input that cannot be read is an error (exit
// 1, said on stderr) at once, never a wait on a descriptor of its own.
struct UnreadableInput {
  char const* name;
  std::string stdinFrom;
  std::vector<int> closed;
  char const* why;
};

class ShellInput : public ::testing::TestWithParam<UnreadableInput> {};

TEST_P(ShellInput, ThatCannotBeReadIsAnErrorAndNoWait) {
  UnreadableInput const& c = GetParam();
  ScratchFolder tmp;
  AgentChild child({.args = {"shell", "--chip", "arad"},
                    .tmpdir = tmp.path(),
                    .stdinFrom = c.stdinFrom,
                    .closed = c.closed});
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find(std::string("cmicdma-agent: cannot read standard input: ") + c.why),
            std::string::npos)
      << r.err;
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellInput,
    ::testing::Values(UnreadableInput{"closed", "", {0}, "Bad file descriptor"},
                      UnreadableInput{"aFolder", "/", {}, "Is a directory"},
                      UnreadableInput{"stdoutClosedToo", "", {0, 1}, "Bad file descriptor"}),
    [](auto const& info) { return std::string(info.param.name); });

// A stop signal that comes while a line is half written never runs the half: the value the
// person was still typing is not set.
TEST(ShellInput, ASignalInTheMiddleOfALineDropsTheLine) {
  ScratchFolder tmp, files;
  AgentChild child({.args = {"shell", "--chip", "arad"},
                    .tmpdir = tmp.path(),
                    .stdout_ = files / "out",
                    .openStdin = true});
  ASSERT_TRUE(child.waitForSystem());
  child.write("read arad-0 dmaRequestTimeout\n");
  for (int i = 0; i < 3000 && slurp(files / "out").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  child.write("write arad-0 dmaRequestTimeout 1");  // of an intended 10
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  child.signal(SIGINT);
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  std::string const out = slurp(files / "out");
  EXPECT_EQ(out, "arad-0.dmaRequestTimeout = 0.1\n");
}

// Descriptors the agent opens never take the place of a closed stdout: the summary is not
// written into the timeline, which stays whole; the lost summary is an error.
TEST(AgentOutput, ClosedStdoutIsAnErrorAndNoFileTakesItsPlace) {
  ScratchFolder tmp;
  std::string const timeline = tmp / "t.json";
  AgentChild child({.args = {"--chip", "arad", "--requests", "20", "--timeline", timeline},
                    .tmpdir = tmp.path(),
                    .closed = {1}});
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write the summary to stdout: Bad file descriptor"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(json::parse(slurp(timeline), nullptr, false).is_discarded());
}

struct OutputCase {
  char const* name;
  std::vector<std::string> args;
  char const* input;
  bool closedPipe;  // else stdout is /dev/full
  int status;
  char const* err;  // "" for none at all
};

class AgentOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(AgentOutput, ThatCannotBeWrittenIsAnErrorAndLeavesNothingBehind) {
  OutputCase const& c = GetParam();
  ScratchFolder tmp;
  AgentChild child({.args = c.args,
                    .tmpdir = tmp.path(),
                    .stdout_ = c.closedPipe ? "" : "/dev/full",
                    .closedPipe = c.closedPipe,
                    .input = c.input});
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, c.status) << r.err;
  if (*c.err == '\0') {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
}

std::vector<std::string> const kShortRun = {"--requests", "20"};

std::vector<std::string> with(std::vector<std::string> a, std::string const& extra) {
  a.push_back(extra);
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentOutput,
    ::testing::Values(
        OutputCase{
            .name = "tableToFullDevice",
            .args = kShortRun,
            .input = "",
            .closedPipe = false,
            .status = 1,
            .err = "cmicdma-agent: cannot write the summary to stdout: No space left on device\n"},
        OutputCase{.name = "jsonToFullDevice",
                   .args = with(kShortRun, "--json"),
                   .input = "",
                   .closedPipe = false,
                   .status = 1,
                   .err = "cannot write the JSON summary to stdout: No space left on device"},
        OutputCase{.name = "helpToFullDevice",
                   .args = {"--help"},
                   .input = "",
                   .closedPipe = false,
                   .status = 1,
                   .err = "cannot write the help text"},
        OutputCase{.name = "shellHelpToFullDevice",
                   .args = {"shell", "--help"},
                   .input = "",
                   .closedPipe = false,
                   .status = 1,
                   .err = "cannot write the help text"},
        OutputCase{.name = "versionToFullDevice",
                   .args = {"--version"},
                   .input = "",
                   .closedPipe = false,
                   .status = 1,
                   .err = "cannot write the version"},
        OutputCase{.name = "shellToFullDevice",
                   .args = {"shell", "--chip", "arad"},
                   .input = "chips\nstatus arad-0\n",
                   .closedPipe = false,
                   .status = 1,
                   .err = "cannot write the shell's answers to stdout"},
        // A closed pipe ends the agent as SIGPIPE would, without a word, once it has cleaned up.
        OutputCase{.name = "tableToClosedPipe",
                   .args = kShortRun,
                   .input = "",
                   .closedPipe = true,
                   .status = 141,
                   .err = ""},
        OutputCase{.name = "jsonToClosedPipe",
                   .args = with(kShortRun, "--json"),
                   .input = "",
                   .closedPipe = true,
                   .status = 141,
                   .err = ""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(AgentTemporaryFolder, IsGoneAfterANormalRunAndAFailedStart) {
  struct Case {
    char const* name;
    std::vector<std::string> args;
    long fileSizeLimit;
    int status;
    std::vector<std::string> err;  // parts of stderr; none: stderr empty
  };
  Case const cases[] = {
      {.name = "normal",
       .args = {"--requests", "50", "--json"},
       .fileSizeLimit = -1,
       .status = 0,
       .err = {}},
      // The register window files cannot be made: the start fails, naming the file and why.
      {.name = "windowsCannotBeReserved",
       .args = {"--requests", "50"},
       .fileSizeLimit = 1024,
       .status = 1,
       .err = {"cmicdma-agent: ", "arad-0.regs", "File too large"}},
      {.name = "badOptionCombination",
       .args = {"--chip", "arad", "--entry-size", "128"},
       .fileSizeLimit = -1,
       .status = 2,
       .err = {"--entry-size"}},
  };
  for (Case const& c : cases) {
    ScratchFolder tmp;
    AgentChild child({.args = c.args, .tmpdir = tmp.path(), .fileSizeLimit = c.fileSizeLimit});
    AgentRun const r = child.wait();
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.name;
    }
    for (auto const& part : c.err)
      EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{}) << c.name;
  }
}

}  // namespace
}  // namespace Agent
