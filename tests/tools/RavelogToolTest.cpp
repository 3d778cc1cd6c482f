// cmicdma-ravelog as people run it: what it prints for a sound ring, a damaged one and files
// that are not rings, its exit status, its options, and an output that cannot be written; and
// ZEL_RAVELOG given to a program, which continues a ring and never overwrites another file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "cmicdma/Version.h"
#include "runtime/Ravelog.h"

namespace {

using testing_support::ProcessRun;
using testing_support::runProcess;

constexpr std::size_t kHeader = 4096, kDescriptors = 64 * 1024, kSlot = 256;

std::vector<std::string> lines(std::string const& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class RavelogToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "ravelog-tool-" + std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0700);
  }
  void TearDown() override {
    std::string const command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string path(std::string const& name) const { return dir_ + "/" + name; }
  // A ring of four slots with three records, one with a string that holds control bytes.
  std::string makeRing(std::string const& name) {
    std::string const p = path(name);
    Zel::ravelogOpen(p, kHeader + kDescriptors + 4 * kSlot, Zel::RavelogOpenMode::kFresh);
    ZEL_RAVELOG("request %u of %s", 1u, "arad-0");
    ZEL_RAVELOG("name %s", std::string("bad\x1b[2Jname\n", 12));
    ZEL_RAVELOG("last %d", -7);
    Zel::ravelogClose();
    return p;
  }
  void writeFile(std::string const& p, std::string const& bytes) {
    int const fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  ProcessRun tool(std::vector<std::string> args, std::string const& stdoutTo = "") {
    args.insert(args.begin(), CMICDMA_RAVELOG_TOOL);
    return runProcess(args, "", stdoutTo);
  }
  std::string dir_;
};

TEST_F(RavelogToolTest, FilesThatAreNotSoundRingsAreReportedWithExitStatusOne) {
  std::string const ring = makeRing("ring");
  std::string const bytes = testing_support::slurp(ring);
  std::mt19937 random(7);
  std::string noise = bytes;
  for (std::size_t i = kHeader + kDescriptors; i < noise.size(); ++i)
    noise[i] = static_cast<char>(random());
  std::string const fifo = path("fifo"), dir = path("dir");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  struct Case {
    char const* name;
    std::string file;
    std::string bytes;  // written to `file` first unless empty
    int exitCode;
    std::size_t records;
    std::string inStderr;
  } const cases[] = {
      {.name = "a sound ring",
       .file = ring,
       .bytes = "",
       .exitCode = 0,
       .records = 3,
       .inStderr = ""},
      {.name = "a FIFO (no writer: must not block)",
       .file = fifo,
       .bytes = "",
       .exitCode = 1,
       .records = 0,
       .inStderr = "cmicdma-ravelog: " + fifo + " is not a regular file\n"},
      {.name = "a directory",
       .file = dir,
       .bytes = "",
       .exitCode = 1,
       .records = 0,
       .inStderr = "cmicdma-ravelog: " + dir + " is not a regular file\n"},
      {.name = "/dev/null",
       .file = "/dev/null",
       .bytes = "",
       .exitCode = 1,
       .records = 0,
       .inStderr = "cmicdma-ravelog: /dev/null is not a regular file\n"},
      {.name = "a missing file",
       .file = path("missing"),
       .bytes = "",
       .exitCode = 1,
       .records = 0,
       .inStderr = "cannot open " + path("missing") + ": No such file or directory\n"},
      {.name = "a text file",
       .file = path("notes.md"),
       .bytes = "# notes\n",
       .exitCode = 1,
       .records = 0,
       .inStderr = path("notes.md") + " is too short to be a ring file\n"},
      {.name = "random bytes",
       .file = path("random"),
       .bytes = std::string(noise.rbegin(), noise.rend()),
       .exitCode = 1,
       .records = 0,
       .inStderr = " is not a ring file\n"},
      {.name = "random bytes in the record area",
       .file = path("noise"),
       .bytes = noise,
       .exitCode = 1,
       .records = 0,
       .inStderr = ": damaged: slot 0: "},
      {.name = "a ring cut short",
       .file = path("cut"),
       .bytes = bytes.substr(0, bytes.size() - 2 * kSlot),
       .exitCode = 1,
       .records = 2,
       .inStderr = ": damaged: header: the file is cut short"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.bytes.empty()) writeFile(c.file, c.bytes);
    for (bool const json : {false, true}) {
      ProcessRun const run = json ? tool({"--json", c.file}) : tool({c.file});
      EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
      EXPECT_EQ(lines(run.out).size(), c.records) << run.out;
      if (c.inStderr.empty()) {
        EXPECT_EQ(run.err, "");
      } else {
        EXPECT_NE(run.err.find(c.inStderr), std::string::npos) << run.err;
      }
      if (c.exitCode == 1 && c.records > 0) {  // damage found, the sound records printed
        EXPECT_NE(run.err.find(" sound records printed"), std::string::npos) << run.err;
      }
    }
    if (!c.bytes.empty()) {
      EXPECT_TRUE(testing_support::slurp(c.file) == c.bytes);
    }
  }
  EXPECT_TRUE(testing_support::slurp(ring) == bytes) << "the reader changed the ring";
}

TEST_F(RavelogToolTest, RandomBytesGiveAFewDamageLinesAndACount) {
  std::string const ring = makeRing("ring");
  std::string bytes = testing_support::slurp(ring);
  Zel::U32 const slots = 4000;
  bytes.replace(16, 4, reinterpret_cast<char const*>(&slots), 4);
  bytes.resize(kHeader + kDescriptors + slots * kSlot);
  std::mt19937 random(11);
  for (std::size_t i = kHeader + kDescriptors; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(random());
  writeFile(ring, bytes);
  ProcessRun const run = tool({ring});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  std::vector<std::string> const err = lines(run.err);
  ASSERT_EQ(err.size(), 21u) << run.err;
  EXPECT_EQ(err.back(), "cmicdma-ravelog: " + ring +
                            ": 4000 damage reports (the first 20 shown); 0 sound records printed");
}

TEST_F(RavelogToolTest, RecordsPrintOnePerLineAsTextOrJson) {
  std::string const ring = makeRing("ring");
  ProcessRun const text = tool({ring});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  std::vector<std::string> const out = lines(text.out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_NE(out[0].find("RavelogToolTest.cpp:"), std::string::npos) << out[0];
  EXPECT_TRUE(out[0].ends_with(" request 1 of arad-0")) << out[0];
  // Control bytes of a string argument reach no terminal: they are written as \xNN.
  EXPECT_TRUE(out[1].ends_with(" name bad\\x1b[2Jname\\x0a")) << out[1];

  ProcessRun const json = tool({"--json", ring});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::vector<std::string> const objects = lines(json.out);
  ASSERT_EQ(objects.size(), 3u);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    nlohmann::json const j = nlohmann::json::parse(objects[i]);
    EXPECT_EQ(j["seq"], i + 1);
    EXPECT_TRUE(j["time"].is_number());
    EXPECT_TRUE(j["file"].get<std::string>().ends_with("RavelogToolTest.cpp"));
    EXPECT_TRUE(j["line"].is_number_integer());
    texts.push_back(j["text"]);
  }
  nlohmann::json const first = nlohmann::json::parse(objects[0]);
  EXPECT_EQ(first["format"], "request %u of %s");
  EXPECT_EQ(first["args"], (nlohmann::json{"1", "arad-0"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"request 1 of arad-0",
                                             std::string("name bad\x1b[2Jname\n", 17), "last -7"}));
}

TEST_F(RavelogToolTest, OptionsAndCommandLineErrors) {
  std::string const ring = makeRing("ring");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string outStarts;
    std::string inStderr;
  } const cases[] = {
      {.args = {"--help"},
       .exitCode = 0,
       .outStarts = "usage: cmicdma-ravelog [--json] RING_FILE\n",
       .inStderr = ""},
      {.args = {"--version"},
       .exitCode = 0,
       .outStarts = std::string("cmicdma-ravelog ") + CMICDMA_VERSION_STRING + "\n",
       .inStderr = ""},
      {.args = {},
       .exitCode = 2,
       .outStarts = "",
       .inStderr = "usage: cmicdma-ravelog [--json] RING_FILE\n"},
      {.args = {"--xml", ring},
       .exitCode = 2,
       .outStarts = "",
       .inStderr = "cmicdma-ravelog: unknown option '--xml' (see --help)\n"},
      {.args = {ring, ring},
       .exitCode = 2,
       .outStarts = "",
       .inStderr = "cmicdma-ravelog: one ring file at a time (see --help)\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
    ProcessRun const run = tool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out.substr(0, c.outStarts.size()), c.outStarts);
    if (c.exitCode != 0) {
      EXPECT_EQ(run.out, "");
    }
    if (c.inStderr.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.inStderr), std::string::npos) << run.err;
    }
  }
  EXPECT_NE(tool({"--help"}).out.find("Exit status: 0 "), std::string::npos);
}

TEST_F(RavelogToolTest, OutputThatCannotBeWrittenIsAnError) {
  std::string const ring = makeRing("ring");
  for (std::vector<std::string> const& args :
       std::vector<std::vector<std::string>>{{ring}, {"--json", ring}, {"--help"}, {"--version"}}) {
    SCOPED_TRACE(args[0]);
    ProcessRun const run = tool(args, "/dev/full");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cmicdma-ravelog: cannot write the output: No space left on device"),
              std::string::npos)
        << run.err;
  }
}

// ZEL_RAVELOG names a ring for a program's whole run: an existing ring is continued, any
// other file is left as it is and the program runs on with one line saying so.
TEST_F(RavelogToolTest, RingNamedByTheEnvironmentIsContinuedAndOtherFilesKept) {
  std::string const ring = path("agent-ring"), notes = path("notes.md");
  writeFile(notes, "# precious notes\n");
  auto agent = [&](std::string const& file) {
    return runProcess({CMICDMA_AGENT_TOOL, "--chip", "arad", "--requests", "20", "--no-progress",
                       "--pull", "arad-0@10"},
                      "", "", {"ZEL_RAVELOG=" + file});
  };
  ProcessRun const onNotes = agent(notes);
  EXPECT_EQ(onNotes.exitCode, 0) << onNotes.err;
  EXPECT_NE(onNotes.err.find("ZEL_RAVELOG ignored: ravelog: " + notes +
                             " is too short to be a ring file; it is left as it is\n"),
            std::string::npos)
      << onNotes.err;
  EXPECT_EQ(testing_support::slurp(notes), "# precious notes\n");

  ASSERT_EQ(agent(ring).exitCode, 0);
  std::vector<Zel::RavelogRecord> const first = Zel::ravelogRead(ring);
  ASSERT_FALSE(first.empty()) << "a pulled card leaves records";
  ASSERT_EQ(agent(ring).exitCode, 0);
  std::vector<Zel::RavelogRecord> const both = Zel::ravelogRead(ring);
  ASSERT_EQ(both.size(), 2 * first.size());
  for (std::size_t i = 0; i < both.size(); ++i) {
    EXPECT_EQ(both[i].seq, i + 1);
    EXPECT_EQ(both[i].text, first[i % first.size()].text);
  }
}

}  // namespace
