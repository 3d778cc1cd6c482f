// Bad input on the command line: one line naming the option, exit status 2, never a crash.
#include "agent/Options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "cmicdma/Version.h"

#include "AgentRun.h"

namespace Agent {
namespace {

using Agent::Test::AgentRun;
using Agent::Test::runAgent;

// Tests the command line on two levels. parse() splits a line at blanks, puts the program name in
// front and calls parseOptions in this process, so the fields of AgentOptions can be compared one
// by one; runAgent() runs the agent with the line and gives back its exit status, stdout and
// stderr. The refusals are driven by tables: kBad feeds OptionErrors, which checks the form they
// share, and OptionMessages checks the wording of some. words() knows no quotes, so a quoted
// argument has to go through runAgent().
std::vector<std::string> words(std::string const& line) {
  std::istringstream is(line);
  std::vector<std::string> w{"cmicdma-agent"};
  for (std::string x; is >> x;) w.push_back(x);
  return w;
}

// argv points into the strings of w, so w has to stay alive and unchanged until parseOptions
// returns. No null pointer follows the last word, unlike the argv of main: the count alone marks
// the end. An empty line still gives a count of 1, the program name.
AgentOptions parse(std::string const& line) {
  std::vector<std::string> const w = words(line);
  std::vector<char const*> argv;
  for (auto const& x : w) argv.push_back(x.c_str());
  return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, ReadsWhatTheyAreGiven) {
  AgentOptions const o = parse(
      "--chip fe1600 --chip arad --chips 2 --requests 7 --entries 3-9 --entry-size 8 "
      "--blocking 50 --outstanding 2 --fail-rate 0.5 --pull arad-1@4 --seed 11 --json");
  // Two kinds times --chips 2 make four chips, grouped by kind in the order given and numbered
  // from 0 within each kind. That is why --pull may name arad-1 here.
  EXPECT_EQ(o.chipNames(), (std::vector<std::string>{"fe1600-0", "fe1600-1", "arad-0", "arad-1"}));
  EXPECT_EQ(o.requests, 7u);
  EXPECT_EQ(o.entriesMin, 3u);
  EXPECT_EQ(o.entriesMax, 9u);
  EXPECT_EQ(o.entrySize, 8u);
  EXPECT_EQ(o.outstanding, 2u);
  ASSERT_EQ(o.pulls.size(), 1u);
  EXPECT_EQ(o.pulls[0].chip, "arad-1");
  EXPECT_EQ(o.pulls[0].after, 4u);
  EXPECT_TRUE(o.json);
  EXPECT_FALSE(o.shell);
  // Without --chip all three kinds run. A given --chip replaces this list instead of adding to it:
  // no fe3200 chip is among the names above.
  EXPECT_EQ(parse("").kinds, (std::vector<std::string>{"arad", "fe1600", "fe3200"}));
  EXPECT_TRUE(parse("shell --chip arad").shell);
}

// Holding only pointers to literals keeps this a literal type, which the constexpr table below
// needs.
struct BadCase {
  char const* args;
  char const* option;  // the error line must name it
};

// Checked by the parser and by the agent itself (combinations no chip can run, files).
constexpr BadCase kBad[] = {
    {"--chip sparc", "--chip"},
    {"--chip arad --chip fe1600 --chip arad", "--chip"},
    {"--chip", "--chip"},
    {"--entries 9", "--entries"},
    {"--entries 9-3", "--entries"},
    {"--entries 0-3", "--entries"},
    {"--entries a-b", "--entries"},
    {"--entries 1-", "--entries"},
    {"--pull fe1600", "--pull"},
    {"--pull @3", "--pull"},
    {"--pull sparc-0@3", "--pull"},
    {"--pull arad-0@x", "--pull"},
    {"--pull arad-3@1", "--pull"},
    {"--requests -4", "--requests"},
    {"--blocking 101", "--blocking"},
    {"--fail-rate 2", "--fail-rate"},
    {"--stall-rate nan", "--stall-rate"},
    {"--outstanding 0", "--outstanding"},
    {"--latency-per-entry -1", "--latency-per-entry"},
    {"--requests 1e20", "--requests"},
    {"--seed many", "--seed"},
    {"--seed -1", "--seed"},
    {"--chips -1", "--chips"},
    {"--entry-size 0", "--entry-size"},
    {"--entry-size 6", "--entry-size"},
    {"--chip arad --entry-size 128", "--entry-size"},
    {"--outstanding 10000 --entries 1-100000", "--outstanding"},
    {"--trace SandCmicDmaSm=11", "--trace"},
    {"--ravelog /nonexistent-folder/ring", "--ravelog"},
    {"--frobnicate", "--frobnicate"},
    {"shell --ravelog /nonexistent-folder/ring", "--ravelog"},
    {"--ravelog ''", "--ravelog"},
    {"--timeline ''", "--timeline"},
    {"--metrics ''", "--metrics"},
    {"--ravelog-fresh", "--ravelog-fresh"},
    {"--metrics-interval 5", "--metrics-interval"},
    {"--metrics m.prom --metrics-interval 0", "--metrics-interval"},
    {"--ravelog same --timeline same", "same"},
    {"--pull arad-0@15001", "--pull"},  // beyond the default --requests
    {"--requests 10 --pull fe1600-0@11", "--pull"},
    {"--seed", "--seed"},
    {"shell --json", "--json"},
    {"shell --pull arad-0@1", "--pull"},
    {"shell --requests 5", "--requests"},
    {"shell --outstanding 2", "--outstanding"},
    {"shell --timeline t.json", "--timeline"},
};

class OptionErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(OptionErrors, AreOneLineNamingTheOptionAndExitTwo) {
  BadCase const& c = GetParam();
  AgentRun const r = runAgent(c.args);
  EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  // The first newline has to be the last character, which rules out both a missing newline and a
  // second line. The ASSERT above matters: for an empty string find() gives npos and size() - 1
  // wraps to the same value, so the comparison would hold.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
  // It says where the options are described, and its numbers are ones a person reads.
  bool const shell = std::string(c.args).rfind("shell", 0) == 0;
  // The hint depends on the command typed: a line that begins with shell must lead to the shell's
  // own help.
  std::string const hint =
      shell ? "(see cmicdma-agent shell --help)\n" : "(see cmicdma-agent --help)\n";
  // The hint, newline included, must end the line. Taking the smaller size keeps the start from
  // wrapping below zero when the message is shorter than the hint; substr would then throw instead
  // of letting the comparison fail and print the message.
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), hint.size())), hint) << r.err;
  std::size_t digits = 0, longest = 0;
  // Measures the longest run of digits, with any other character setting the run back to 0. The
  // bound of 20 leaves room for 18446744073709551615, the top of the --seed range, which has
  // exactly 20 digits.
  for (char ch : r.err) longest = std::max(longest, digits = std::isdigit(ch) ? digits + 1 : 0);
  EXPECT_LE(longest, 20u) << r.err;
}

// A case gives one long part, or several short ones around text that it leaves open. The vector
// rules out a constexpr table like kBad, so the cases are built inside Values() below.
struct MessageCase {
  char const* args;
  std::vector<char const*> parts;  // the error line holds each, in order
};

class OptionMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(OptionMessages, NameTheOptionAtFaultAndTheBounds) {
  MessageCase const& c = GetParam();
  AgentRun const r = runAgent(c.args);
  EXPECT_EQ(r.status, 2) << r.err;
  // Each search starts behind the previous match, so the parts must come in this order and no two
  // can match the same text.
  std::size_t at = 0;
  for (char const* part : c.parts) {
    std::size_t const found = r.err.find(part, at);
    // Must stop the test: after a miss, npos plus the length would wrap to a small offset and the
    // next search would start near the beginning again.
    ASSERT_NE(found, std::string::npos) << "'" << part << "' not after " << at << " in " << r.err;
    at = found + std::strlen(part);
  }
}

// The memory figures agree with 16 bytes an entry. 65536 KiB is 67108864 bytes; divided by 100000
// * 16 that is 41.9, so 41 requests fit. 1048576 entries * 16 bytes * 4 outstanding fill the 65536
// KiB exactly, so the 65537 in the message shows that something beyond the entries is counted.
// With --entry-size 1020, 70000 requests of one entry already take 71400000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionMessages,
    ::testing::Values(
        MessageCase{"--seed -1",
                    {"cmicdma-agent: --seed: '-1' is not a whole number from 0 to "
                     "18446744073709551615"}},
        MessageCase{"--fail-rate 2",
                    {"cmicdma-agent: --fail-rate: '2' is not a number from 0 to 1"}},
        MessageCase{"--requests 1e20",
                    {"--requests: '1e20' is not a whole number from 0 to 1000000000"}},
        // Too much memory per chip: the option the person gave is the one named first.
        MessageCase{"--entries 1048576-1048576",
                    {"cmicdma-agent: --entries: ", "need 65537 KiB per chip, at most 65536 KiB",
                     "at most 1048568 entries fit with --outstanding 4"}},
        MessageCase{"--outstanding 10000 --entries 1-100000",
                    {"cmicdma-agent: --outstanding: ", "at most 41 fit"}},
        MessageCase{"--chip fe1600 --entry-size 1020 --outstanding 70000 --entries 1-1",
                    {"cmicdma-agent: --outstanding: "}},
        MessageCase{"--requests 10 --pull fe1600-0@11",
                    {"--pull: fe1600-0@11 cannot happen: fe1600-0 runs only 10 requests"}},
        MessageCase{"shell --json", {"--json: an option of the workload, not of the shell"}},
        MessageCase{"--seed", {"cmicdma-agent: --seed: a value is missing"}}));

// Makes one test per row, named by the row's index from 0, so a row put in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Cases, OptionErrors, ::testing::ValuesIn(kBad));

TEST(Options, HelpListsEveryOptionAndExitsZero) {
  AgentRun const r = runAgent("--help");
  EXPECT_EQ(r.status, 0);
  // The list is kept by hand: an option added to the agent is checked here only once its name is
  // added too.
  for (char const* o : {"--chip",
                        "--chips",
                        "--requests",
                        "--entries",
                        "--entry-size",
                        "--blocking",
                        "--outstanding",
                        "--latency-per-entry",
                        "--fail-rate",
                        "--stall-rate",
                        "--pull",
                        "--seed",
                        "--trace",
                        "--ravelog",
                        "--ravelog-fresh",
                        "--timeline",
                        "--metrics",
                        "--metrics-interval",
                        "--json",
                        "--no-progress",
                        "--version",
                        "Exit status: 0",
                        "128+N"})
    EXPECT_NE(r.out.find(o), std::string::npos) << o;
}

TEST(Options, ShellHelpListsOnlyTheShellsOptionsAndItsExitStatus) {
  AgentRun const r = runAgent("shell --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  for (char const* o :
       {"cmicdma-agent shell", "--chip", "--chips", "--entry-size", "--latency-per-entry",
        "--fail-rate", "--stall-rate", "--seed", "--trace", "--ravelog", "--ravelog-fresh",
        "--version", "0 when every line was carried out, 1 when any line failed"})
    EXPECT_NE(r.out.find(o), std::string::npos) << o << " not in\n" << r.out;
  // These are substring searches, so --metrics rules out --metrics-interval as well. A name that
  // is also the beginning of one of the shell's options could not stand in this list.
  for (char const* o : {"--requests", "--entries", "--blocking", "--outstanding", "--pull",
                        "--json", "--no-progress", "--timeline", "--metrics", "fault was found"})
    EXPECT_EQ(r.out.find(o), std::string::npos) << o << " in\n" << r.out;
}

TEST(Options, VersionIsTheProjectsOnBothCommands) {
  // The last line shows that --version wins over a workload option given before it.
  for (char const* args : {"--version", "shell --version", "--requests 5 --version"}) {
    AgentRun const r = runAgent(args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, std::string("cmicdma-agent ") + CMICDMA_VERSION_STRING + "\n") << args;
  }
}

TEST(Options, UnknownTraceFacilitiesAreWarnedOfWithTheKnownNames) {
  // NoSuch stands twice in the setting but may give only one warning, and the known facility
  // between the two gives none.
  AgentOptions const o = parse("--trace NoSuch=all;SandCmicDmaSm=0-3;NoSuch=none");
  ASSERT_EQ(o.warnings.size(), 1u);
  EXPECT_NE(o.warnings[0].find("'NoSuch'"), std::string::npos) << o.warnings[0];
  EXPECT_NE(o.warnings[0].find("SandCmicDmaChipHam, SandCmicDmaSm"), std::string::npos)
      << o.warnings[0];
  for (char const* fine : {"--trace *=all", "--trace SandCmicDmaSm=all;SandCmicDmaChipHam=none"})
    EXPECT_EQ(parse(fine).warnings, std::vector<std::string>{}) << fine;
  // The warning reaches stderr and the run goes on.
  AgentRun const r = runAgent("--chip arad --requests 5 --trace 'Bogus=all' --json");
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind from position 0 can match only at the start, so the warning has to be the first thing on
  // stderr.
  EXPECT_EQ(r.err.rfind("cmicdma-agent: warning: --trace: no trace facility is named 'Bogus'", 0),
            0u)
      << r.err;
}

TEST(Options, APullAtTheLastRequestCanHappenAndFilesAreKept) {
  // Ten of ten is the highest pull allowed; kBad has 11 of 10 refused. --ravelog-fresh and
  // --metrics-interval are refused without --ravelog and --metrics, so each comes with its
  // partner.
  AgentOptions const o = parse(
      "--requests 10 --pull arad-0@10 --ravelog r --ravelog-fresh "
      "--timeline t.json --metrics m.prom --metrics-interval 0.5");
  ASSERT_EQ(o.pulls.size(), 1u);
  EXPECT_EQ(o.pulls[0].after, 10u);
  EXPECT_EQ(o.ravelog, "r");
  EXPECT_TRUE(o.ravelogFresh);
  EXPECT_EQ(o.timeline, "t.json");
  EXPECT_EQ(o.metrics, "m.prom");
  EXPECT_EQ(o.metricsInterval, 0.5);
  // wasGiven() tells an option on the command line from one left at its default, which the value
  // alone cannot show.
  EXPECT_TRUE(o.wasGiven("--metrics-interval"));
  EXPECT_FALSE(o.wasGiven("--outstanding"));
}

}  // namespace
}  // namespace Agent
