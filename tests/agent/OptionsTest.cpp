// Bad input on the command line: one line naming the option, exit status 2, never a crash.
#include "agent/Options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "AgentRun.h"

namespace Agent {
namespace {

using Agent::Test::AgentRun;
using Agent::Test::runAgent;

// Splits at blanks only and knows no quotes, which is enough for the option lines here. The
// program name goes first because parseOptions takes a full argv.
std::vector<std::string> words(std::string const& line) {
  std::istringstream is(line);
  std::vector<std::string> w{"cmicdma-agent"};
  for (std::string x; is >> x;) w.push_back(x);
  return w;
}

AgentOptions parse(std::string const& line) {
  std::vector<std::string> const w = words(line);
  std::vector<char const*> argv;
  // These pointers refer to the strings in w, so w must stay alive and unchanged until
  // parseOptions has returned.
  for (auto const& x : w) argv.push_back(x.c_str());
  return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, ReadsWhatTheyAreGiven) {
  AgentOptions const o = parse(
      "--chip fe1600 --chip arad --chips 2 --requests 7 --entries 3-9 --entry-size 8 "
      "--blocking 50 --outstanding 2 --fail-rate 0.5 --pull arad-1@4 --seed 11 --json");
  // Two kinds with --chips 2 make four chips, numbered from 0 within each kind and listed in the
  // order the kinds were given.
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
  // An empty line selects the three kinds, so the end-to-end tests that pass no --chip run on all
  // of them.
  EXPECT_EQ(parse("").kinds, (std::vector<std::string>{"arad", "fe1600", "fe3200"}));
  EXPECT_TRUE(parse("shell --chip arad").shell);
}

// One command line that must be refused. The option to be named is the one at fault, which need
// not come first: "--chip arad --entry-size 128" must blame --entry-size.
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
};

class OptionErrors : public ::testing::TestWithParam<BadCase> {};

// Runs the built agent instead of calling parse(), because the exit status and the split between
// stdout and stderr exist only there, as do the errors found after parsing.
TEST_P(OptionErrors, AreOneLineNamingTheOptionAndExitTwo) {
  BadCase const& c = GetParam();
  AgentRun const r = runAgent(c.args);
  EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  // The first newline must also be the last character, so a second line or a missing line end
  // fails. The check above for empty text is needed: there find() returns npos and size() - 1
  // wraps to the same value, so this would pass.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionErrors, ::testing::ValuesIn(kBad));

// Help that was asked for is a success: it goes to stdout with status 0, unlike the errors above.
// A new option has to be added to this list by hand.
TEST(Options, HelpListsEveryOptionAndExitsZero) {
  AgentRun const r = runAgent("--help");
  EXPECT_EQ(r.status, 0);
  for (char const* o : {"--chip", "--chips", "--requests", "--entries", "--entry-size",
                        "--blocking", "--outstanding", "--latency-per-entry", "--fail-rate",
                        "--stall-rate", "--pull", "--seed", "--trace", "--ravelog", "--json"})
    EXPECT_NE(r.out.find(o), std::string::npos) << o;
}

}  // namespace
}  // namespace Agent
