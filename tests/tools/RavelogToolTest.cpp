// cmicdma-ravelog as people run it: what it prints for a sound ring, a damaged one, one being
// written and files that are not rings, how it shows texts of any bytes, its exit status, its
// options, and an output that cannot be written; and ZEL_RAVELOG or --ravelog given to a
// program, which continues a ring, never overwrites another file and leaves another writer's
// ring alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessRun.h"
#include "cmicdma/Version.h"
#include "runtime/Ravelog.h"

namespace {

using testing_support::ProcessRun;
using testing_support::runProcess;

// The layout the tests build files by: header, descriptor area, then slots. Slots start at byte
// 4096 + 65536 = 69632, so a ring of four slots takes 69632 + 4 * 256 = 70656 bytes.
constexpr std::size_t kHeader = 4096, kDescriptors = 64 * 1024, kSlot = 256;

// A final newline adds no empty entry and empty text gives no entries, so the size of the result
// is the number of lines printed: "a\nb\n" gives two.
std::vector<std::string> lines(std::string const& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Gives each test a directory of its own process, removed with all its contents afterwards, so
// tests that run one after another in one process can reuse names such as "ring". makeRing()
// writes a ring from within this process, writeFile() puts chosen bytes in a file, and tool() runs
// the reader on either and returns its exit code and output.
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
    // Three records in four slots leave one slot empty and overwrite nothing. The ring is closed
    // before the path is returned, so the tool finds a finished file and this process can open
    // another ring.
    std::string const p = path(name);
    Zel::ravelogOpen(p, kHeader + kDescriptors + 4 * kSlot, Zel::RavelogOpenMode::kFresh);
    ZEL_RAVELOG("request %u of %s", 1u, "arad-0");
    // The length is given outright: 3 bytes of "bad", 4 of the escape sequence, 4 of "name" and
    // the newline make 12.
    ZEL_RAVELOG("name %s", std::string("bad\x1b[2Jname\n", 12));
    ZEL_RAVELOG("last %d", -7);
    Zel::ravelogClose();
    return p;
  }
  void writeFile(std::string const& p, std::string const& bytes) {
    int const fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT here leaves only this function, not the test that called it; the test is
    // marked failed but runs on.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  // Puts the program's path in front of the arguments. stdoutTo names a file to receive standard
  // output, as the /dev/full test needs; when it is empty the output is read from the result's
  // out.
  ProcessRun tool(std::vector<std::string> args, std::string const& stdoutTo = "") {
    args.insert(args.begin(), CMICDMA_RAVELOG_TOOL);
    return runProcess(args, "", stdoutTo);
  }
  std::string dir_;
};

TEST_F(RavelogToolTest, FilesThatAreNotSoundRingsAreReportedWithExitStatusOne) {
  std::string const ring = makeRing("ring");
  std::string const bytes = testing_support::slurp(ring);
  // The standard fixes the sequence mt19937 gives for a seed, so each run of the test sees the
  // same noise.
  std::mt19937 random(7);
  std::string noise = bytes;
  // Only the slots are overwritten; the header and the descriptor area stay valid, so the reader
  // gets as far as slot 0 before it finds damage. The "random bytes" case reverses this string,
  // which puts noise where the header belongs, and the file is then refused outright.
  for (std::size_t i = kHeader + kDescriptors; i < noise.size(); ++i)
    noise[i] = static_cast<char>(random());
  std::string const fifo = path("fifo"), dir = path("dir");
  // Nothing ever opens the FIFO for writing, so a reader that used a plain blocking open would
  // hang here instead of reporting an error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  struct Case {
    char const* name;
    std::string file;
    std::string bytes;  // written to `file` first unless empty
    int exitCode;
    // The number of lines expected on stdout, in text and in JSON alike. The ring cut short loses
    // its last two slots, the third record's and the empty one, so 2 of its 3 records remain.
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
    // Cases with no bytes use what is already there: the ring, the FIFO, the directory, /dev/null,
    // or a path that must stay missing.
    if (!c.bytes.empty()) writeFile(c.file, c.bytes);
    for (bool const json : {false, true}) {
      ProcessRun const run = json ? tool({"--json", c.file}) : tool({c.file});
      EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
      EXPECT_EQ(lines(run.out).size(), c.records) << run.out;
      if (c.inStderr.empty()) {
        EXPECT_EQ(run.err, "");
      } else {
        // Only a part is matched, because the full message for a damaged slot or header goes on
        // with details that this table leaves open.
        EXPECT_NE(run.err.find(c.inStderr), std::string::npos) << run.err;
      }
      if (c.exitCode == 1 && c.records > 0) {  // damage found, the sound records printed
        EXPECT_NE(run.err.find(" sound records printed"), std::string::npos) << run.err;
      }
    }
    // Reading must leave damaged files and files that are not rings byte for byte as they were,
    // too. The sound ring is compared after the loop.
    if (!c.bytes.empty()) {
      EXPECT_TRUE(testing_support::slurp(c.file) == c.bytes);
    }
  }
  EXPECT_TRUE(testing_support::slurp(ring) == bytes) << "the reader changed the ring";
}

TEST_F(RavelogToolTest, RandomBytesGiveAFewDamageLinesAndACount) {
  std::string const ring = makeRing("ring");
  std::string bytes = testing_support::slurp(ring);
  // The slot count is stored in four bytes at offset 16 of the header. It is patched and the file
  // is resized to match, so header and size agree and the reports come from the slots alone.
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
  // The 20 damage lines shown and the closing summary. The 4000 slots give one report each, which
  // stays under the limit of 10000, so the summary says nothing of stopping.
  ASSERT_EQ(err.size(), 21u) << run.err;
  EXPECT_EQ(err.back(), "cmicdma-ravelog: " + ring +
                            ": 4000 damage reports (the first 20 shown); 0 sound records printed");
}

TEST_F(RavelogToolTest, DamageThroughoutStopsTheReadingAtTheLimit) {
  std::string const ring = makeRing("ring");
  std::string bytes = testing_support::slurp(ring);
  // More slots than the 10000 reports at which the reading stops. With one report for each slot
  // read, the reading ends with 2000 slots never looked at.
  Zel::U32 const slots = 12000;
  bytes.replace(16, 4, reinterpret_cast<char const*>(&slots), 4);
  bytes.resize(kHeader + kDescriptors + slots * kSlot);
  std::mt19937 random(5);
  for (std::size_t i = kHeader + kDescriptors; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(random() | 1);  // no slot reads as empty
  writeFile(ring, bytes);
  ProcessRun const run = tool({ring});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> const err = lines(run.err);
  // Reaching the limit changes only the wording of the summary: still 20 damage lines and one line
  // after them.
  ASSERT_EQ(err.size(), 21u) << run.err;
  EXPECT_EQ(err.back(), "cmicdma-ravelog: " + ring +
                            ": 10000 damage reports (the first 20 shown), the reading stopped "
                            "there; 0 sound records printed");
}

// The format carries an escape sequence as well as the argument, so the tests can see that the
// tool treats the format's own bytes with the same care as those of a string argument.
void hostileRecord(std::string const& bytes) {
  ZEL_RAVELOG("v %s \x1b[1m", bytes);
}

// A record's texts are any bytes. In text every byte that could act on a terminal, reorder the
// line or is no character at all is written as \xNN, and a backslash as \\; in JSON such
// characters are \u escapes (bytes that are not UTF-8 become U+FFFD), and each line parses.
TEST_F(RavelogToolTest, TextsOfAnyBytesAreShownForWhatTheyAre) {
  // Some literals below are split because a \x escape takes in every hex digit that follows:
  // "\x9b31" would be read as one escape. Two of the cases show how bad UTF-8 is counted: ff and
  // fe start no character and become two U+FFFD, while e2 82 is one unfinished start of a
  // character and becomes a single U+FFFD.
  struct Case {
    char const* name;
    std::string bytes;
    std::string shown;   // in text
    std::string parsed;  // the JSON text's argument, as parsed
  } const cases[] = {
      {"an escape sequence", "\x1b[2J", "\\x1b[2J", "\x1b[2J"},
      {"a C1 control (CSI)",
       "\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m",
       "\xc2\x9b"
       "31m"},
      {"a right-to-left override",
       "a\xe2\x80\xae"
       "b",
       "a\\xe2\\x80\\xaeb",
       "a\xe2\x80\xae"
       "b"},
      {"a line separator", "\xe2\x80\xa8", "\\xe2\\x80\\xa8", "\xe2\x80\xa8"},
      {"bytes that are no UTF-8", "\xff\xfe", "\\xff\\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"a sequence cut short", "\xe2\x82", "\\xe2\\x82", "\xef\xbf\xbd"},
      {"DEL and a newline", "\x7f\n", "\\x7f\\x0a", "\x7f\n"},
      {"a backslash", "C:\\x41", "C:\\\\x41", "C:\\x41"},
      {"letters beyond ASCII", "caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5",
       "caf\xc3\xa9 \xe6\x97\xa5"},
  };
  std::string const ring = path("ring");
  // Sixteen slots hold the nine cases without overwriting, so record i belongs to cases[i] below.
  Zel::ravelogOpen(ring, kHeader + kDescriptors + 16 * kSlot, Zel::RavelogOpenMode::kFresh);
  for (Case const& c : cases) hostileRecord(c.bytes);
  Zel::ravelogClose();
  ProcessRun const text = tool({ring});
  ProcessRun const json = tool({"--json", ring});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  ASSERT_EQ(json.exitCode, 0) << json.err;
  std::vector<std::string> const shown = lines(text.out), objects = lines(json.out);
  // A newline let through from the "DEL and a newline" case would split its record and make this
  // count too high.
  ASSERT_EQ(shown.size(), std::size(cases));
  ASSERT_EQ(objects.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Case const& c = cases[i];
    SCOPED_TRACE(c.name);
    // Only the end is compared, since the seq, time and place in front differ from run to run. The
    // \x1b of the format must appear escaped here.
    EXPECT_TRUE(shown[i].ends_with(" v " + c.shown + " \\x1b[1m")) << shown[i];
    // With exceptions off, bad JSON gives a discarded value, so the failure can show the offending
    // line.
    nlohmann::json const j = nlohmann::json::parse(objects[i], nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << objects[i];
    EXPECT_EQ(j["args"][0], c.parsed);
    EXPECT_EQ(j["format"], "v %s \x1b[1m");
    for (std::string const& line : {shown[i], objects[i]}) {
      for (std::size_t k = 0; k < line.size(); ++k) {
        auto const b = static_cast<unsigned char>(line[k]);
        EXPECT_FALSE(b < 0x20 || b == 0x7f) << "a control byte at " << k << ": " << line;
        // In UTF-8 the C1 controls 0x80 to 0x9F are c2 followed by 80 to 9f, so both bytes have to
        // be looked at. The e9 of the "caf" case is written c3 a9 and passes.
        EXPECT_FALSE(b == 0xc2 && k + 1 < line.size() &&
                     static_cast<unsigned char>(line[k + 1]) < 0xa0)
            << "a C1 control at " << k << ": " << line;
        EXPECT_FALSE(line.compare(k, 3, "\xe2\x80\xae") == 0) << line;
      }
    }
  }
}

void liveRecord(int writer, unsigned n) {
  ZEL_RAVELOG("writer %d record %u of %s", writer, n, "a ring being read");
}

// A ring that threads of this process write into as fast as they can while the reader reads it,
// forty times: no read reports damage, and most show sound records. A read may show none:
// on a loaded machine the writers can turn the whole ring over between every two looks the
// reader takes at a slot, and a slot that never stands still is left out as being written.
TEST_F(RavelogToolTest, ARingBeingWrittenReadsSoundEveryTime) {
  std::string const ring = path("live");
  // The ring stays open in this process during all the reads. Its 1024 slots are overwritten again
  // and again, so the reader meets slots that change under it.
  Zel::ravelogOpen(ring, kHeader + kDescriptors + 1024 * kSlot, Zel::RavelogOpenMode::kFresh);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // w is captured by value because the loop changes it and then ends; stop is captured by
  // reference and outlives the threads, which are joined below.
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      for (unsigned n = 0; !stop.load(); ++n) liveRecord(w, n);
    });
  int showedRecords = 0;
  for (int i = 0; i < 40; ++i) {
    ProcessRun const run = tool(i % 2 == 0 ? std::vector<std::string>{ring}
                                           : std::vector<std::string>{"--json", ring});
    // EXPECT rather than ASSERT on purpose of the threads: an early return from here would destroy
    // joinable std::thread objects, and that terminates the whole test program.
    EXPECT_EQ(run.exitCode, 0) << "read " << i << ": " << run.err;
    EXPECT_EQ(run.err, "") << "read " << i;
    if (!run.out.empty()) ++showedRecords;
  }
  EXPECT_GE(showedRecords, 20) << "of 40 reads";
  // The order matters: the flag ends the writers' loops, the joins wait for their last records,
  // and only then is the ring closed, so no thread logs into a ring that is being closed.
  stop.store(true);
  for (std::thread& t : writers) t.join();
  Zel::ravelogClose();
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
    // A fresh ring numbers its records from 1, and they are printed oldest first.
    EXPECT_EQ(j["seq"], i + 1);
    EXPECT_TRUE(j["time"].is_number());
    EXPECT_TRUE(j["file"].get<std::string>().ends_with("RavelogToolTest.cpp"));
    EXPECT_TRUE(j["line"].is_number_integer());
    texts.push_back(j["text"]);
  }
  nlohmann::json const first = nlohmann::json::parse(objects[0]);
  EXPECT_EQ(first["format"], "request %u of %s");
  // Integer arguments come as decimal strings, hence "1" and not 1. The braces make a JSON array
  // because their elements are plain strings; a list of two-element pairs would become an object.
  EXPECT_EQ(first["args"], (nlohmann::json{"1", "arad-0"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"request 1 of arad-0",
                                             std::string("name bad\x1b[2Jname\n", 17), "last -7"}));
}

TEST_F(RavelogToolTest, OptionsAndCommandLineErrors) {
  std::string const ring = makeRing("ring");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    // Only the start is compared, as the help goes on after its usage line. An empty value matches
    // any output, which is why failing cases are also checked for an empty stdout below.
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
    // args[0] does not exist in the case without arguments, so that one needs a name of its own.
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
    // Every write to /dev/full fails with ENOSPC. Output this short usually waits in the stdio
    // buffer until the final flush, so a tool that checked only its print calls would miss the
    // error and exit with 0.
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
  // Each call uses the same options, so two runs log the same texts in the same order; the
  // comparison of the two halves below depends on it.
  auto agent = [&](std::string const& file) {
    return runProcess({CMICDMA_AGENT_TOOL, "--chip", "arad", "--requests", "20", "--no-progress",
                       "--pull", "arad-0@10"},
                      "", "", {"ZEL_RAVELOG=" + file});
  };
  ProcessRun const onNotes = agent(notes);
  // A refused ring costs the program only its log: the run itself still succeeds.
  EXPECT_EQ(onNotes.exitCode, 0) << onNotes.err;
  EXPECT_NE(onNotes.err.find("ZEL_RAVELOG ignored: ravelog: " + notes +
                             " is too short to be a ring file; it is left as it is\n"),
            std::string::npos)
      << onNotes.err;
  EXPECT_EQ(testing_support::slurp(notes), "# precious notes\n");

  // The file does not exist yet, so this run creates the ring and the next one finds it there.
  ASSERT_EQ(agent(ring).exitCode, 0);
  std::vector<Zel::RavelogRecord> const first = Zel::ravelogRead(ring);
  ASSERT_FALSE(first.empty()) << "a pulled card leaves records";
  ASSERT_EQ(agent(ring).exitCode, 0);
  std::vector<Zel::RavelogRecord> const both = Zel::ravelogRead(ring);
  // Exact doubling holds only while both runs fit in the ring. If a run logged so much that old
  // records were overwritten, this count would fall short.
  ASSERT_EQ(both.size(), 2 * first.size());
  for (std::size_t i = 0; i < both.size(); ++i) {
    // Numbering carries on across runs: with n records from the first run, the second run's first
    // record has seq n + 1 and, as n % n is 0, the text of first[0].
    EXPECT_EQ(both[i].seq, i + 1);
    EXPECT_EQ(both[i].text, first[i % first.size()].text);
  }
}

// A ring this process writes is another program's to leave alone: --ravelog refuses it and
// says who holds it, ZEL_RAVELOG says so in its one line and the program runs on; the ring is
// left as it was.
TEST_F(RavelogToolTest, ARingAnotherProcessWritesIsLeftToIt) {
  std::string const ring = path("held");
  // This process keeps the ring open until the end of the test, which is what makes it held while
  // the other programs run.
  Zel::ravelogOpen(ring, kHeader + kDescriptors + 16 * kSlot, Zel::RavelogOpenMode::kFresh);
  ZEL_RAVELOG("held by %s", "the test");
  // Taken after the test's only record. Nothing may be logged here from now on, or the final
  // comparison would blame the other programs for the change.
  std::string const before = testing_support::slurp(ring);
  std::string const held = ring + " is being written by another process (pid " +
                           std::to_string(::getpid()) + ", tools_tests); it is left as it is";
  // Asking for a fresh ring gives no right to take a held one either: both forms must be refused
  // with the same message.
  for (bool const fresh : {false, true}) {
    std::vector<std::string> args = {CMICDMA_AGENT_TOOL, "--chip",    "arad", "--requests", "20",
                                     "--no-progress",    "--ravelog", ring};
    if (fresh) args.push_back("--ravelog-fresh");
    ProcessRun const run = runProcess(args);
    // A ring asked for on the command line that cannot be used stops the program with status 2,
    // while the same ring named by ZEL_RAVELOG below is only ignored and the status is 0.
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("--ravelog: " + held), std::string::npos) << run.err;
  }
  ProcessRun const env = runProcess({CMICDMA_AGENT_TOOL, "--chip", "arad", "--requests", "20",
                                     "--no-progress", "--pull", "arad-0@10"},
                                    "", "", {"ZEL_RAVELOG=" + ring});
  EXPECT_EQ(env.exitCode, 0) << env.err;
  EXPECT_NE(env.err.find("ZEL_RAVELOG ignored: ravelog: " + held + "\n"), std::string::npos)
      << env.err;
  // Compared before the close, so that anything closing does to the file cannot count as a change.
  EXPECT_TRUE(testing_support::slurp(ring) == before) << "the held ring was changed";
  Zel::ravelogClose();
}

}  // namespace
