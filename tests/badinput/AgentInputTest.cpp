// The agent's own input, as a person gives it: options on the command line and commands on the
// shell's stdin. A bad option ends the agent at once with one line on stderr that names the
// option and exit status 2; a bad shell command is answered with one line "error: ..." naming
// what was wrong, and the shell reads on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AgentRun.h"

namespace Agent::Test {
namespace {

struct BadOption {
  char const* args;
  char const* named;  // the error line must contain it
};

void PrintTo(BadOption const& c, std::ostream* os) {
  *os << c.args;
}

constexpr BadOption kBadOptions[] = {
    {"--seed", "--seed"},                                // value missing
    {"--fail-rate x", "--fail-rate"},                    // not a number
    {"--latency-per-entry nan", "--latency-per-entry"},  // NaN passes a range check
    {"--requests 18446744073709551616", "--requests"},   // beyond 64 bits
    {"--outstanding 1e3", "--outstanding"},              // not an integer
    {"--chips 1025", "--chips"},                         // above the range
    {"--entry-size 1025", "--entry-size"},               // above the range
    {"--entries 1-2000000", "--entries"},                // above the range
    {"--pull fe1600-0@-1", "--pull"},                    // negative count
    {"--trace SandCmicDmaSm", "--trace"},                // not NAME=LEVELS
    {"bogus", "bogus"},                                  // a stray word
    {"shell shell", "shell"},                            // the mode twice
    {"--timeline /", "--timeline"},                      // a folder, not a file
    {"--metrics /nonexistent/m.prom", "--metrics"},      // a folder that is not there
};

class AgentOptions : public ::testing::TestWithParam<BadOption> {};

TEST_P(AgentOptions, EndTheAgentWithOneLineNamingTheOptionAndStatusTwo) {
  BadOption const& c = GetParam();
  AgentRun const r = runAgent(c.args);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
  EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentOptions, ::testing::ValuesIn(kBadOptions));

struct BadCommand {
  char const* line;
  char const* named;  // the error line must contain it
};

constexpr BadCommand kBadCommands[] = {
    {"frobnicate", "'frobnicate'"},
    {"chips extra", "usage: chips"},
    {"attrs", "usage: attrs OBJECT"},
    {"attrs nobody", "'nobody'"},
    {"read arad-0", "usage: read OBJECT ATTRIBUTE"},
    {"read arad-0 nothing", "'nothing'"},
    {"write arad-0 name x", "name"},
    {"write arad-0 maxEventsInLog -1", "'-1'"},
    {"write arad-0 maxEventsInLog 4294967296", "'4294967296'"},
    {"write arad-0 dmaHwPresent maybe", "'maybe'"},
    {"write arad-0 dmaRequestTimeout nan", "'nan'"},
    {"write arad-0 dmaRequestTimeout 11", "'11'"},
    {"write arad-0.model failureRate 2", "'2'"},
    {"write arad-0.model registerFault gone", "'gone'"},
    {"call arad-0 noSuchAction", "'noSuchAction'"},
    {"call arad-0 handleClock extra", "handleClock"},
    {"call arad-0 dmaDurationEstimate", "dmaDurationEstimate"},
    {"call arad-0 dmaDurationEstimate x", "'x'"},
    {"submit arad-0 erase 4", "'erase'"},
    {"submit arad-0 read 0", "entries"},
    {"submit arad-0 read 99999999", "entries"},
    {"submit arad-0 read 4 maybe", "'maybe'"},
    {"submit arad-0 read 1 blocking extra", "usage: submit"},
    {"submit sparc-0 read 1", "'sparc-0'"},
    {"status", "usage: status CHIP"},
    {"run forever", "'forever'"},
    {"run -1", "'-1'"},
    {"run 61", "'61'"},
    {"log sparc-0", "'sparc-0'"},
    {"pull sparc-0", "'sparc-0'"},
    {"read 'arad-0", "unclosed quote"},
};

TEST(ShellCommands, AreEachAnsweredWithOneErrorLineAndTheShellReadsOn) {
  std::string script;
  for (BadCommand const& c : kBadCommands) script += std::string(c.line) + "\n";
  script += "read arad-0 name\n";  // still answering
  AgentRun const r = runAgent("shell --chip arad", script);
  // A session with refused lines ends with the fault status, not a signal.
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), std::size(kBadCommands) + 1) << r.out;
  for (std::size_t i = 0; i < std::size(kBadCommands); ++i) {
    BadCommand const& c = kBadCommands[i];
    EXPECT_EQ(lines[i].rfind("error: ", 0), 0u) << c.line << ": " << lines[i];
    EXPECT_NE(lines[i].find(c.named), std::string::npos) << c.line << ": " << lines[i];
  }
  EXPECT_EQ(lines.back(), "arad-0.name = arad-0");
}

}  // namespace
}  // namespace Agent::Test
