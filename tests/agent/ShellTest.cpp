// `cmicdma-agent shell` driven by a script on stdin, as a bring-up engineer's script drives it;
// and the console itself over a host whose requests end when the test says: line numbers and
// escaped excerpts in its errors, the line-length limit, `wait`, the end of the input with
// requests in flight, and an output that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <streambuf>

#include "AgentRun.h"
#include "ProcessRun.h"
#include "agent/Shell.h"

namespace Agent {
namespace {

using Agent::Test::AgentRun;
using Agent::Test::runAgent;

// Tests the shell on two levels. Most Shell tests run the agent with a script on stdin and search
// its output with has(), which ignores order. The ShellConsole tests run the Shell class in this
// process over FakeHost, whose clock moves only when the shell asks it to, so whole outputs can be
// compared exactly. runShell() gives each input a new shell and host, and FullDevice takes the
// place of the output where writes have to fail.
bool has(std::string const& out, std::string const& part) {
  return out.find(part) != std::string::npos;
}

TEST(Shell, ScriptReadsWritesCallsSubmitsRunsAndPulls) {
  // Keys count up over all chips in the order of submission: shell:0 to shell:2 are on arad-0,
  // shell:3 on fe3200-0 and shell:4 on fe1600-0. A submit added in the middle shifts the keys
  // expected below.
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
  // Two of the requests end in dmaFailed and dmaHwNotPresent, yet the status is 0: a request that
  // ends badly is not a line that failed.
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
  for (std::size_t p = 0;
       (p = o.find("Value('Hardware::Sand::CmicDmaCompletedLog'", p)) != std::string::npos; ++p)
    ++entries;
  // Three requests have completed on arad-0 by the time of the log command, so a count of 3 would
  // mean that the limit had no effect.
  EXPECT_EQ(entries, 2u);
}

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
  EXPECT_EQ(r.status, 1);  // some lines failed
  std::size_t errors = 0;
  for (std::size_t p = 0; (p = r.out.find("error: ", p)) != std::string::npos; ++p) ++errors;
  EXPECT_EQ(errors, 13u) << r.out;
  EXPECT_TRUE(has(r.out, "error: line 2: no object named 'nobody'")) << r.out;
  EXPECT_TRUE(has(r.out, "error: line 4: name is read only")) << r.out;
  EXPECT_TRUE(has(r.out, "error: line 13: doAbortDma touches the chip's registers")) << r.out;
  EXPECT_TRUE(has(r.out, "arad-0.model.registerFault = none")) << r.out;  // still running
}

// Requests in flight end once the loop has run `endsAfter` seconds in all (never when it is
// negative); the host counts what the shell asked of it.
class FakeHost : public ShellHost {
 public:
  struct Request {
    std::string key;
    double endsAfter;
    // Set by takeEnded(), so that each ended request is reported once.
    bool shown = false;
  };
  std::vector<std::string> objectNames() const override { return {}; }
  ShellObject* object(std::string const&) override { return nullptr; }
  std::string chips() const override {
    ++commands;
    return "fake  idle\n";
  }
  // An entries value of 1 makes a request that never ends, stored as -1; other values are its end
  // in milliseconds, so 5 gives 0.005 s. That time counts from the start of the host, not from the
  // submission. The key is the number of requests before this one: k0, k1 and so on.
  std::string submit(std::string const&, std::string const& operation, std::uint32_t entries,
                     bool) override {
    ++commands;
    std::string const key = "k" + std::to_string(requests.size());
    // ENTRIES says when it ends: 0 never, else after ENTRIES milliseconds of loop time.
    requests.push_back({key, entries == 1 ? -1.0 : entries / 1000.0});
    return "submitted " + key + " " + operation + "\n";
  }
  std::string statuses(std::string const&) const override { return ""; }
  std::string log(std::string const&) const override { return ""; }
  std::string counters(std::string const&) const override { return ""; }
  void run(double seconds) override { ran += seconds; }
  std::string pull(std::string const&) override { return ""; }
  // Whether a request has ended is worked out from ran at each call and not stored, so moving the
  // clock is all it takes to end one. The shell quotes these strings in its "still in flight"
  // errors.
  std::vector<std::string> inFlight() const override {
    std::vector<std::string> out;
    for (auto const& r : requests)
      if (!ended(r)) out.push_back(r.key + " on fake (dmaInProgress)");
    return out;
  }
  std::vector<std::string> takeEnded() override {
    std::vector<std::string> out;
    for (auto& r : requests)
      if (ended(r) && !r.shown) {
        r.shown = true;
        out.push_back("  " + r.key + " dmaSucceeded");
      }
    return out;
  }
  // Moves the clock to the latest end among the open requests, but by no more than seconds; if one
  // of them never ends, all of seconds passes. With ends at 0.005 and 0.02 and a bound of 1,
  // needed is 0.02, so ran becomes 0.02 and both have ended.
  void runUntilIdle(double seconds) override {
    // Records the bound asked for, not the time that passed, so a test can tell an explicit wait
    // from the default one.
    waits.push_back(seconds);
    double needed = 0;
    bool never = false;
    for (auto const& r : requests) {
      if (ended(r)) continue;
      if (r.endsAfter < 0) never = true;
      needed = std::max(needed, r.endsAfter - ran);
    }
    ran += never ? seconds : std::min(needed, seconds);
  }

  // Counts calls of chips() and submit() only; mutable because chips() is const.
  mutable unsigned commands = 0;
  double ran = 0;
  std::vector<Request> requests;
  std::vector<double> waits;

 private:
  bool ended(Request const& r) const { return r.endsAfter >= 0 && ran >= r.endsAfter; }
};

// Holds copies, because the host and the streams are gone once runShell() returns.
struct Session {
  std::string out;
  unsigned errors;
  std::vector<double> waits;
};

Session runShell(std::string const& input) {
  FakeHost host;
  std::ostringstream out;
  std::istringstream in(input);
  Shell shell(host, out);
  // The input's end is part of run(): requests still open are waited for before it returns, and a
  // failure there counts as an error too.
  unsigned const errors = shell.run(in);
  return {out.str(), errors, host.waits};
}

TEST(ShellConsole, ErrorsNameTheLineAndQuoteAShortEscapedExcerpt) {
  std::string const longWord(100, 'w');
  struct Case {
    char const* name;
    // A std::string because one input holds a NUL byte. That case passes its length, 7, since the
    // conversion from a C string would stop at the NUL.
    std::string input;
    std::string out;
    unsigned errors;
  } const cases[] = {
      {.name = "line numbers count every line",
       .input = "chips\n\n# comment\nbogus\n",
       .out = "fake  idle\nerror: line 4: unknown command 'bogus' (help lists the commands)\n",
       .errors = 1},
      {.name = "terminal escapes and NUL bytes",
       .input = std::string("\x1b[2J\x00x\x9b", 7) + "\n",
       .out = "error: line 1: unknown command '\\x1b[2J\\x00x\\x9b' (help lists the commands)\n",
       .errors = 1},
      {.name = "a long word is cut",
       .input = longWord + "\n",
       .out = "error: line 1: unknown command '" + longWord.substr(0, 40) +
              "...' (help lists the commands)\n",
       .errors = 1},
      {.name = "a bad number",
       .input = "submit fake read 99999999999999999999\n",
       .out = "error: line 1: submit: entries: '99999999999999999999' is not an unsigned 32-bit "
              "number\n",
       .errors = 1},
      {.name = "the last line without a newline",
       .input = "chips\nbogus",
       .out = "fake  idle\nerror: line 2: unknown command 'bogus' (help lists the commands)\n",
       .errors = 1},
      {.name = "carriage returns", .input = "chips\r\n", .out = "fake  idle\n", .errors = 0},
      {.name = "quit takes no words",
       .input = "quit now\nquit\nchips\n",
       .out = "error: line 1: usage: quit\n",
       .errors = 1},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Session const s = runShell(c.input);
    // Comparing the whole output also proves what is absent: no prompt, no answer to blank lines
    // or comments, and nothing from the chips that follows quit.
    EXPECT_EQ(s.out, c.out);
    EXPECT_EQ(s.errors, c.errors);
  }
}

TEST(ShellConsole, LongLinesAreRefusedAndTheirRestDropped) {
  std::size_t const limit = Shell::kMaxLineBytes;
  struct Case {
    // Length without the newline: a line of exactly the limit is still accepted.
    std::size_t bytes;
    bool refused;
  } const cases[] = {
      {.bytes = limit - 1, .refused = false},
      {.bytes = limit, .refused = false},
      {.bytes = limit + 1, .refused = true},
      {.bytes = 10 * 1000 * 1000, .refused = true},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string line(c.bytes, 'a');
    // Overwrites three bytes in place, so the length stays as the case gives it. An accepted line
    // then fails as the short unknown command zz, which tells it apart from a refused one. The
    // refusal quotes 40 bytes: "zz " and 37 of the a's.
    line.replace(0, 3, "zz ");
    Session const s = runShell(line + "\nchips\n");
    std::string const first =
        c.refused
            ? "error: line 1: longer than " + std::to_string(limit) + " bytes (it starts 'zz " +
                  std::string(37, 'a') + "...'); the line is skipped\n"
            : "error: line 1: unknown command 'zz' (help lists the commands)\n";
    EXPECT_EQ(s.out, first + "fake  idle\n");  // the next line runs as line 2
    EXPECT_EQ(s.errors, 1u);
  }
}

TEST(ShellConsole, WaitAndTheEndOfTheInputLetRequestsEndOrReportThem) {
  struct Case {
    char const* name;
    std::string input;
    std::string out;
    unsigned errors;
    std::vector<double> waits;
  } const cases[] = {
      {.name = "nothing in flight",
       .input = "wait\nchips\n",
       .out = "fake  idle\n",
       .errors = 0,
       .waits = {}},
      {.name = "wait until they end",
       .input = "submit fake read 5\nsubmit fake write 20\nwait 1\n",
       .out = "submitted k0 read\nsubmitted k1 write\n  k0 dmaSucceeded\n  k1 dmaSucceeded\n",
       .errors = 0,
       .waits = {1}},
      {.name = "the end of the input finishes them",
       .input = "submit fake read 30\n",
       .out = "submitted k0 read\n  k0 dmaSucceeded\n",
       .errors = 0,
       .waits = {Shell::kDefaultWait}},
      {.name = "quit finishes them too",
       .input = "submit fake read 30\nquit\nchips\n",
       .out = "submitted k0 read\n  k0 dmaSucceeded\n",
       .errors = 0,
       .waits = {Shell::kDefaultWait}},
      {.name = "a wait whose bound passes",
       .input = "submit fake read 1\nsubmit fake read 2\nwait 0.5\n",
       .out = "submitted k0 read\nsubmitted k1 read\n  k1 dmaSucceeded\n"
              "error: line 3: wait: 1 request still in flight after 0.5 s: k0 on fake "
              "(dmaInProgress)\n"
              "error: line 3: end of input: 1 request still in flight after 10 s: k0 on fake "
              "(dmaInProgress)\n",
       .errors = 2,
       .waits = {0.5, Shell::kDefaultWait}},
      {.name = "a wait beyond its range",
       .input = "wait 61\nwait -1\nwait 1 2\n",
       .out = "error: line 1: wait: '61' is not a number of seconds from 0 to 60\n"
              "error: line 2: wait: '-1' is not a number of seconds from 0 to 60\n"
              "error: line 3: usage: wait [SECONDS]\n",
       .errors = 3,
       .waits = {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Session const s = runShell(c.input);
    EXPECT_EQ(s.out, c.out);
    EXPECT_EQ(s.errors, c.errors);
    // Shows that a wait out of range, or with nothing in flight, never reaches the host.
    EXPECT_EQ(s.waits, c.waits);
  }
}

// A stream whose every write fails, like a full disk.
class FullDevice : public std::streambuf {
 protected:
  // Takes single characters: this buffer has no room of its own, so each one ends up here.
  // Returning eof makes the stream set its bad state, and errno carries the reason as a failed
  // write() would leave it.
  int overflow(int) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  // Takes whole strings, which do not pass through overflow() here. Zero characters written is a
  // failure to the stream, so both overrides are needed for every kind of output to fail.
  std::streamsize xsputn(char const*, std::streamsize) override {
    errno = ENOSPC;
    return 0;
  }
};

TEST(ShellConsole, OutputThatCannotBeWrittenStopsTheShell) {
  FakeHost host;
  FullDevice device;
  std::ostream out(&device);
  // The answer to the first chips already fails, so the second chips and the submit must not reach
  // the host.
  std::istringstream in("chips\nchips\nsubmit fake read 5\n");
  Shell shell(host, out);
  shell.run(in);
  EXPECT_TRUE(shell.outputFailed());
  EXPECT_EQ(shell.outputErrno(), ENOSPC);
  EXPECT_EQ(host.commands, 1u);  // nothing more is run for an output nobody sees
}

TEST(Shell, EndOfInputFinishesTheRequestsInFlight) {
  // The script has no wait, so the three results appear only because the end of the input lets the
  // requests finish.
  AgentRun const r = runAgent("shell --chip arad",
                              "submit arad-0 write 64\nsubmit arad-0 read 64\nsubmit arad-0 "
                              "write 8\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (char const* part :
       {"  shell:0 dmaSucceeded", "  shell:1 dmaSucceeded", "  shell:2 dmaSucceeded"})
    EXPECT_TRUE(has(r.out, part)) << "missing: " << part << "\n" << r.out;
}

TEST(Shell, WaitReportsAStalledRequestThatTheEngineThenEnds) {
  // The wait of 0.01 s ends well before the request's limit of 0.3 s, so it reports the request as
  // open. The wait at the end of the input is long enough for the limit to pass. The exit status
  // is 1 because of the wait line.
  AgentRun const r = runAgent("shell --chip arad",
                              "write arad-0.model stallRate 1\n"
                              "write arad-0 dmaRequestTimeout 0.3\n"
                              "submit arad-0 write 4\n"
                              "wait 0.01\n"
                              "status arad-0\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(has(r.out,
                  "error: line 4: wait: 1 request still in flight after 0.01 s: shell:0 on "
                  "arad-0 (dmaInProgress)\n"))
      << r.out;
  // At the end of the input the engine's time limit ends it.
  EXPECT_TRUE(r.out.ends_with("  shell:0 dmaTimedOut\n")) << r.out;
}

// Requests in flight together have buffers of their own; one still in use is never rewritten.
TEST(Shell, EachRequestInFlightHasItsOwnBuffer) {
  // Stalled requests keep their buffers in use until the limit of 0.1 s. The second buffer starts
  // 0x40 bytes after the first, which is 4 entries of 16 bytes; 1275 entries need 20400 bytes,
  // more than is free while shell:0 holds its part. After the wait the same submit gets 0x10000000
  // again. The refused submit uses up no key, so this one is shell:2.
  AgentRun const r = runAgent("shell --chip arad",
                              "write arad-0.model stallRate 1\n"
                              "write arad-0 dmaRequestTimeout 0.1\n"
                              "submit arad-0 write 4\n"
                              "submit arad-0 read 4\n"
                              "submit arad-0 write 1275\n"
                              "wait 1\n"
                              "submit arad-0 write 1275\n");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (char const* part : {
           "submitted shell:0: {operation dmaWrite dmaBufAddr 0x10000000 ",
           "submitted shell:1: {operation dmaRead dmaBufAddr 0x10000040 ",
           "error: line 5: submit: the DMA memory for 20400 bytes on arad-0 is in use by shell:0, "
           "still in flight (wait for it first)\n",
           "  shell:0 dmaTimedOut\n",
           "submitted shell:2: {operation dmaWrite dmaBufAddr 0x10000000 ",
       })
    EXPECT_TRUE(has(r.out, part)) << "missing: " << part << "\n" << r.out;
}

TEST(Shell, BadBytesAndHugeLinesGetShortAnswersAndExitStatusOne) {
  // The length of 17 keeps the NUL and what follows it in the string. The second line, 20 million
  // bytes long, must be dropped up to its newline, so that chips still runs after it.
  std::string const script = std::string("\x1b]0;owned\x07\x00 read\n", 17) +
                             std::string(20 * 1000 * 1000, 'x') + "\nchips\n";
  AgentRun const r = runAgent("shell --chip arad", script);
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.out.size(), 1000u) << "an answer echoed the input";
  EXPECT_TRUE(has(r.out, "error: line 1: unknown command '\\x1b]0;owned\\x07\\x00'")) << r.out;
  EXPECT_TRUE(has(r.out, "error: line 2: longer than 4096 bytes")) << r.out;
  EXPECT_TRUE(has(r.out, "arad-0  arad  hardware present")) << r.out;
  EXPECT_FALSE(has(r.out, "\x1b")) << "a terminal escape reached the output";
}

TEST(Shell, OutputToAFullDeviceIsAnError) {
  // Needs runProcess() because stdout has to go to a device, and only stderr is left to carry the
  // message. On Linux every write to /dev/full fails with ENOSPC.
  testing_support::ProcessRun const r = testing_support::runProcess(
      {CMICDMA_AGENT, "shell", "--chip", "arad"}, "chips\nsubmit arad-0 write 4\n", "/dev/full");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(has(r.err, "cannot write the shell's answers to stdout: No space left on device"))
      << r.err;
}

TEST(Shell, WordsKeepQuotedBlanksAndDropComments) {
  // Both kinds of quote group words and are removed, and a # between words drops the rest of the
  // line.
  EXPECT_EQ(shellWords("write a 'b c'  \"d\" # e"),
            (std::vector<std::string>{"write", "a", "b c", "d"}));
  EXPECT_EQ(shellWords("   # only a comment"), std::vector<std::string>{});
  // An open quote throws instead of giving the words found so far, so a half-read command is never
  // carried out.
  EXPECT_THROW(shellWords("read 'x"), ShellError);
}

}  // namespace
}  // namespace Agent
