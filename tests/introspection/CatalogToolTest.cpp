// cmicdma-catalog as its users run it: the JSON form describes every type of the library, a
// bad argument is an error, not a catalogue, and an output that cannot be written is an error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "cmicdma/Version.h"

namespace {

// What one run leaves behind. status is the tool's exit code, or -1 when the pipe could not be
// opened or the process did not exit normally, so no expected code can match a run that broke
// down.
struct ToolRun {
  int status;
  std::string out;
};

// The command goes through a shell, so args is split at blanks and is not quoted. Standard error
// is dropped; a test that checks messages uses runProcess instead.
ToolRun runTool(std::string const& args) {
  std::string const command = std::string(CMICDMA_CATALOG_PATH) + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buf[4096];
  // Reads until fread returns 0, so output longer than buf is collected whole before pclose waits
  // for the process.
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  int const status = pclose(pipe);
  // pclose gives a wait status rather than an exit code; the macros take the code out of it.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(CatalogTool, JsonDescribesEveryTypeWithItsAttributes) {
  ToolRun const run = runTool("--json");
  ASSERT_EQ(run.status, 0);
  auto const doc = nlohmann::json::parse(run.out);
  ASSERT_EQ(doc["types"].size(), 22u);
  // Points into doc, which outlives it, so the entry is not copied.
  nlohmann::json const* fe3200 = nullptr;
  for (auto const& t : doc["types"]) {
    EXPECT_EQ(t["namespace"], "Hardware::Sand");
    if (t["name"] == "Hardware::Sand::Fe3200CmicDmaChipHam") fe3200 = &t;
  }
  // Stops the test here, because the lines below dereference the pointer.
  ASSERT_NE(fe3200, nullptr);
  EXPECT_EQ((*fe3200)["base"], "Hardware::Sand::SandCmicDmaChipHam");
  EXPECT_EQ((*fe3200)["kind"], "entity");
  EXPECT_EQ((*fe3200)["constructorArgs"][1]["name"], "hamImpl");
  nlohmann::json const* write = nullptr;
  for (auto const& a : (*fe3200)["attributes"]) {
    if (a["name"] == "doTriggerDmaWrite") write = &a;
  }
  ASSERT_NE(write, nullptr);
  // JSON carries the identifier as a number; the text form prints the same one as 0x203.
  EXPECT_EQ((*write)["id"], 0x203);
  EXPECT_EQ((*write)["kind"], "function");
  EXPECT_EQ((*write)["writable"], false);
  ASSERT_EQ((*write)["parameters"].size(), 4u);
  EXPECT_EQ((*write)["parameters"][0]["type"], "Hardware::Sand::CmicSbusAddr");
}

TEST(CatalogTool, TextByDefaultAndBadArgumentsRefused) {
  ToolRun const text = runTool("");
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("0x203 doTriggerDmaWrite(sbusAddr: Hardware::Sand::CmicSbusAddr"),
            std::string::npos);
  ToolRun const bad = runTool("--xml");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.out.empty());
}

TEST(CatalogTool, OptionsAndBadArguments) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string outStarts;
    std::string err;
  } const cases[] = {
      {.args = {"--help"},
       .exitCode = 0,
       .outStarts = "usage: cmicdma-catalog [--json]\n",
       .err = ""},
      {.args = {"--version"},
       .exitCode = 0,
       .outStarts = std::string("cmicdma-catalog ") + CMICDMA_VERSION_STRING + "\n",
       .err = ""},
      {.args = {"--xml"},
       .exitCode = 2,
       .outStarts = "",
       .err = "cmicdma-catalog: unknown argument '--xml' (see --help)\nusage: cmicdma-catalog "
              "[--json]\n"},
      // What a person typed comes back escaped: no terminal control sequence reaches stderr.
      {.args = {"--\x1b[2J"},
       .exitCode = 2,
       .outStarts = "",
       .err = "cmicdma-catalog: unknown argument '--\\x1b[2J' (see --help)\nusage: cmicdma-catalog "
              "[--json]\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{CMICDMA_CATALOG_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testing_support::ProcessRun const run = testing_support::runProcess(argv);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out.substr(0, c.outStarts.size()), c.outStarts);
    // An empty outStarts is a prefix of any output, so the refused cases need this check that
    // nothing reached standard output.
    if (c.exitCode != 0) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
  }
}

// Opening /dev/full succeeds and writing to it fails with ENOSPC. Short output may stay in a
// buffer until it is flushed, so the short forms are run as well as the long ones.
TEST(CatalogTool, OutputThatCannotBeWrittenIsAnError) {
  for (std::string const arg : {"", "--json", "--help", "--version"}) {
    SCOPED_TRACE(arg);
    std::vector<std::string> argv{CMICDMA_CATALOG_PATH};
    // An empty entry adds no argument, so that round runs the tool with its name alone.
    if (!arg.empty()) argv.push_back(arg);
    testing_support::ProcessRun const run = testing_support::runProcess(argv, "", "/dev/full");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "cmicdma-catalog: cannot write the output: No space left on device\n");
  }
}

}  // namespace
