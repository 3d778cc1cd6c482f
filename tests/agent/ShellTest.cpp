// `cmicdma-agent shell` driven by a script on stdin, as a bring-up engineer's script drives it.
#include <gtest/gtest.h>

#include "AgentRun.h"
#include "agent/Shell.h"

namespace Agent {
namespace {

using Agent::Test::AgentRun;
using Agent::Test::runAgent;

bool has(std::string const& out, std::string const& part) {
  return out.find(part) != std::string::npos;
}

// Request names count up over the whole session and not per chip: shell:0 to shell:2 go to arad-0,
// shell:3 to fe3200-0 and shell:4 to fe1600-0. The first submit does not block, so "run 0.02"
// gives it time to finish before its status is read.
TEST(Shell, ScriptReadsWritesCallsSubmitsRunsAndPulls) {
  std::string const script = R"(# a bring-up session
chips
read arad-0 dmaRequestTimeout
write arad-0 maxEventsInLog 2
submit arad-0 write 8
run 0.02
status arad-0
submit arad-0 read 8 blocking
submit arad-0 read 4 blocking
counters arad-0
log arad-0
call arad-0 dmaDurationEstimate 1000
write fe3200-0.model failureRate 1
submit fe3200-0 write 4 blocking
pull fe1600-0
submit fe1600-0 read 4 blocking
read fe1600-0 dmaHwPresent
read arad-0.ham dmaOperationInProgress
chips
)";
  AgentRun const r = runAgent("shell", script);
  // The status is 0 although shell:3 fails and shell:4 finds no hardware: a request's result is an
  // answer, and only a line the shell cannot carry out counts as an error.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string const& o = r.out;
  for (char const* part : {
           "arad-0  arad  hardware present",
           "arad-0.dmaRequestTimeout = 0.1",
           "arad-0.maxEventsInLog = 2",
           "submitted shell:0: ",
           "shell:0  configVersion 1  statusVersion 1  result dmaSucceeded",
           "  shell:1 dmaSucceeded",
           "  shell:2 dmaSucceeded",
           "dmaSucceeded 3",
           "arad-0.dmaDurationEstimate() = 0.0007",
           "fe3200-0.model.failureRate = 1",
           "  shell:3 dmaFailed",
           "fe1600-0: register window removed",
           "  shell:4 dmaHwNotPresent",
           "fe1600-0.dmaHwPresent = 0",
           "arad-0.ham.dmaOperationInProgress = {",  // through the type catalogue
           "fe1600-0  fe1600  hardware absent (pulled)",
       })
    EXPECT_TRUE(has(o, part)) << "missing: " << part << "\n" << o;
  // maxEventsInLog 2: the log holds the two newest completions.
  std::size_t entries = 0;
  // Each pass finds the next log entry, and ++p steps off the match so that the same one is not
  // found again.
  for (std::size_t p = 0;
       (p = o.find("Value('Hardware::Sand::CmicDmaCompletedLog'", p)) != std::string::npos; ++p)
    ++entries;
  EXPECT_EQ(entries, 2u);
}

// Thirteen of the fourteen lines are wrong, each in its own way, and each must give exactly one
// error. The last line is valid, and its answer proves that the shell read the script to the end.
TEST(Shell, BadLinesAreAnsweredAndTheScriptGoesOn) {
  std::string const script =
      "bogus\n"
      "read nobody x\n"
      "read arad-0 noSuchAttribute\n"
      "write arad-0 name x\n"
      "write arad-0 maxEventsInLog -1\n"
      "write arad-0 dmaHwPresent maybe\n"
      "call arad-0 handleClock extra\n"
      "submit arad-0 erase 4\n"
      "submit arad-0 read 0\n"
      "submit sparc-0 read 1\n"
      "run forever\n"
      "read 'arad-0\n"
      "call arad-0.ham doAbortDma\n"  // unguarded register access: refused
      "read arad-0.model registerFault\n";
  AgentRun const r = runAgent("shell --chip arad", script);
  // One bad line is enough for status 1, but it does not end the session as a bad option does with
  // status 2.
  EXPECT_EQ(r.status, 1);  // some lines failed
  std::size_t errors = 0;
  for (std::size_t p = 0; (p = r.out.find("error: ", p)) != std::string::npos; ++p) ++errors;
  EXPECT_EQ(errors, 13u) << r.out;
  EXPECT_TRUE(has(r.out, "error: no object named 'nobody'")) << r.out;
  EXPECT_TRUE(has(r.out, "error: name is read only")) << r.out;
  EXPECT_TRUE(has(r.out, "error: doAbortDma touches the chip's registers")) << r.out;
  EXPECT_TRUE(has(r.out, "arad-0.model.registerFault = none")) << r.out;  // still running
}

// Quotes of either kind are removed and keep the blanks inside them, so 'b c' is one word. A line
// with only a comment gives no words, and a quote left open throws.
TEST(Shell, WordsKeepQuotedBlanksAndDropComments) {
  EXPECT_EQ(shellWords("write a 'b c'  \"d\" # e"),
            (std::vector<std::string>{"write", "a", "b c", "d"}));
  EXPECT_EQ(shellWords("   # only a comment"), std::vector<std::string>{});
  EXPECT_THROW(shellWords("read 'x"), ShellError);
}

}  // namespace
}  // namespace Agent
