// Ravelog: one descriptor per call site, typed records read back from the ring file (newest
// kept, also after the writer crashed), records dropped while no ring is open, clear errors
// for files that are not rings, an existing ring continued and anything else left untouched,
// and a full filesystem refused at open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "SmallFilesystem.h"

#include "runtime/Clock.h"
#include "runtime/Exception.h"
#include "runtime/Ravelog.h"

namespace {

using Lines = std::vector<std::string>;

// Sizes of the ring file's fixed parts (runtime/Ravelog.h, file format version 1).
constexpr std::size_t kHeader = 4096, kDescriptors = 64 * 1024, kSlot = 256;

// Gives each test its own ring file path and removes that file afterwards. The open ring is state
// of the whole process, not of the fixture: the helpers here go through the file at path_, so they
// work while the ring is open, after it was closed, and on bytes a test wrote itself.
class RavelogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps tests apart and the process id keeps apart runs that share the
    // temporary directory.
    path_ = ::testing::TempDir() + "ravelog-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(::getpid());
  }
  void TearDown() override {
    // Closing comes first because the open ring outlives the fixture object: left open, it would
    // still be active in the next test, and some tests expect ravelogActive() to be false after a
    // refused open.
    Zel::ravelogClose();
    ::unlink(path_.c_str());
  }
  std::vector<Zel::RavelogRecord> read() { return Zel::ravelogRead(path_); }
  std::vector<Zel::U64> seqs() {
    std::vector<Zel::U64> out;
    for (auto const& r : read()) out.push_back(r.seq);
    return out;
  }
  std::string fileBytes() const {
    std::string out;
    int const fd = ::open(path_.c_str(), O_RDONLY);
    if (fd < 0) return "<none>";
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }
  Lines texts() {
    Lines out;
    for (auto const& r : read()) out.push_back(r.text);
    return out;
  }
  // Replaces the whole file with `bytes`. The ASSERTs return from this helper alone, so after a
  // failed write the calling test goes on with whatever is in the file.
  void writeFile(std::string const& bytes) {
    int const fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  std::string path_;
};

// A function of its own, so that all calls share one call site and therefore one descriptor.
void logEvent(int i) {
  ZEL_RAVELOG("event %d of %s", i, "loop");
}

TEST_F(RavelogTest, EachCallSiteRegistersOneDescriptor) {
  Zel::U32 const before = Zel::ravelogRegister("probe.cpp", 1, "probe before");
  EXPECT_EQ(Zel::ravelogRegister("probe.cpp", 1, "probe before"), before);
  // No ring is open here, yet the first pass registers the site. The id arithmetic below needs
  // this to be the first use of logEvent in the process or a repeat of this same test: called from
  // another test before, the site would have its id already and `after` would be before + 1.
  for (int i = 0; i < 3; ++i) logEvent(i);
  Zel::U32 const after = Zel::ravelogRegister("probe.cpp", 2, "probe after");
  // Three records from logEvent's site took exactly one id in between.
  EXPECT_EQ(after, before + 2);

  Zel::ravelogOpen(path_);
  for (int i = 0; i < 3; ++i) logEvent(i);
  auto const records = read();
  ASSERT_EQ(records.size(), 3u);
  for (auto const& r : records) {
    EXPECT_EQ(r.line, records[0].line);
    EXPECT_EQ(r.format, "event %d of %s");
  }
}

TEST_F(RavelogTest, RecordsComeBackWithTheirTypedArgumentsInOrder) {
  // Records take their time from this clock, so their times are exact. 42.5 and 43.5 have exact
  // binary forms, which lets the checks below compare doubles with plain equality.
  Zel::VirtualTime time(42.5);
  Zel::ravelogOpen(path_);
  Zel::String8 const name("reqDir");
  // The record whose line is checked must stay on the line directly after this one; anything put
  // between the two, even a comment, makes the comparison fail.
  int const line = __LINE__ + 1;
  ZEL_RAVELOG("%s: key %s:%u result %d", name, "k1", 7u, -3);
  time.advance(1);
  // Both numbers need the full 64 bits: 1 << 40 is 1099511627776, and the minimum has no positive
  // counterpart. The %% prints one percent sign and takes no argument, so "done" still goes to %s.
  ZEL_RAVELOG("big %llu small %lld, 100%% %s", Zel::U64(1) << 40,
              std::numeric_limits<Zel::S64>::min(), std::string("done"));
  ZEL_RAVELOG("no arguments");
  auto const records = read();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].seq, 1u);
  EXPECT_EQ(records[0].time, 42.5);
  EXPECT_EQ(records[1].time, 43.5);
  EXPECT_NE(records[0].file.find("RavelogTest.cpp"), std::string::npos);
  EXPECT_EQ(records[0].line, line);
  // Arguments come back as text, one entry for each value logged, whatever its type was at the
  // call.
  EXPECT_EQ(records[0].args, (Lines{"reqDir", "k1", "7", "-3"}));
  EXPECT_EQ(texts(),
            (Lines{"reqDir: key k1:7 result -3",
                   "big 1099511627776 small -9223372036854775808, 100% done", "no arguments"}));
}

TEST_F(RavelogTest, UnsignedValuesAboveTheSignedRangeReadBackUnchanged) {
  Zel::ravelogOpen(path_);
  // Passed through a signed type of the same width, both values would read back as -1.
  ZEL_RAVELOG("%llu %u", std::numeric_limits<Zel::U64>::max(), Zel::U32(0xFFFFFFFF));
  EXPECT_EQ(texts(), Lines{"18446744073709551615 4294967295"});
}

TEST_F(RavelogTest, RingKeepsTheNewestRecords) {
  // Room for exactly three slots: 4096 + 65536 + 3 * 256 = 70400 bytes.
  Zel::ravelogOpen(path_, kHeader + kDescriptors + 3 * kSlot);
  for (int i = 0; i < 8; ++i) ZEL_RAVELOG("record %d", i);
  // "record i" has sequence number i + 1, and number n goes to slot (n - 1) % 3. Numbers 6, 7 and
  // 8 survive in slots 2, 0 and 1, so the reader has to return them by number and not by position
  // in the file.
  auto const records = read();
  EXPECT_EQ(texts(), (Lines{"record 5", "record 6", "record 7"}));
  EXPECT_EQ(records.front().seq, 6u);
}

TEST_F(RavelogTest, RecordsAreDroppedWhileNoRingIsOpen) {
  // One lambda means one call site, used below with a ring open, with none, and with a fresh one.
  auto site = [](int i) { ZEL_RAVELOG("site %d", i); };
  Zel::ravelogOpen(path_);
  site(1);
  Zel::ravelogClose();
  EXPECT_FALSE(Zel::ravelogActive());
  Zel::U64 const written = Zel::ravelogWritten();
  site(2);  // dropped
  // The counter also counts records that are dropped, so it goes up by one here although the file
  // gets nothing.
  EXPECT_EQ(Zel::ravelogWritten(), written + 1);
  EXPECT_EQ(texts(), Lines{"site 1"});  // the closed file keeps what it had

  // The mode has to be given: the default continues an existing ring, and "site 1" would come
  // back.
  Zel::ravelogOpen(path_, 1 << 20, Zel::RavelogOpenMode::kFresh);  // a fresh ring starts empty
  EXPECT_EQ(texts(), Lines{});
  site(3);
  EXPECT_EQ(texts(), Lines{"site 3"});
}

TEST_F(RavelogTest, SiteRegisteredBeforeTheRingOpensStillDecodes) {
  auto site = [](int i) { ZEL_RAVELOG("early site %d", i); };
  site(1);  // registers while no ring exists
  // The site already has its id, so logging from it again registers nothing new. Opening must
  // therefore bring the descriptors registered earlier into the file, or the next record would
  // have no format to decode with.
  Zel::ravelogOpen(path_);
  site(2);
  EXPECT_EQ(texts(), Lines{"early site 2"});
}

TEST_F(RavelogTest, StringThatDoesNotFitIsCutAndLaterArgumentsDropped) {
  Zel::ravelogOpen(path_);
  ZEL_RAVELOG("%s then %d", std::string(1000, 'x'), 5);
  auto const records = read();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].args.size(), 1u);
  // A slot of 256 bytes has a 24-byte record header, and a string argument starts with a tag byte
  // and a two-byte length, which leaves 229 characters. The cut string fills the slot, so the 5
  // has no room and its %d shows as <missing>.
  EXPECT_EQ(records[0].args[0], std::string(kSlot - 24 - 3, 'x'));
  EXPECT_EQ(records[0].text, std::string(kSlot - 24 - 3, 'x') + " then <missing>");
}

TEST_F(RavelogTest, LastRecordsSurviveACrashOfTheWriter) {
  std::string const path = path_;
  // The statement runs in a child process that ends in abort() without closing the ring, so
  // whatever the parent reads below must have reached the file by the time each record was logged.
  EXPECT_DEATH(
      {
        Zel::ravelogOpen(path);
        ZEL_RAVELOG("before the crash %d", 1);
        ZEL_RAVELOG("last words %s", "bye");
        std::abort();
      },
      "");
  EXPECT_EQ(texts(), (Lines{"before the crash 1", "last words bye"}));
}

TEST_F(RavelogTest, OpeningAnImpossiblePathFailsAndKeepsTheOpenRing) {
  Zel::ravelogOpen(path_);
  // These tests use try and catch instead of EXPECT_THROW because they compare the message too;
  // the ADD_FAILURE after the call reports an open that did not throw.
  try {
    Zel::ravelogOpen("/nonexistent-dir/ring");
    ADD_FAILURE() << "opened";
  } catch (Zel::RangeException const& e) {
    EXPECT_EQ(std::string(e.what()),
              "ravelog: cannot open /nonexistent-dir/ring: No such file or directory");
  }
  // The failed open must not have closed or replaced the ring that was open before it.
  EXPECT_TRUE(Zel::ravelogActive());
  ZEL_RAVELOG("still here");
  EXPECT_EQ(texts(), Lines{"still here"});
}

// A valid ring file's bytes with `patch` applied at `offset`.
std::string ringBytes(std::string const& path, std::size_t offset, std::string const& patch) {
  // Sized for a two-slot ring, 70144 bytes: a shorter file fails the read check below, and of a
  // longer one just this much is returned.
  std::string bytes(kHeader + kDescriptors + 2 * kSlot, '\0');
  int const fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::read(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  // The patch overwrites as many bytes as it has, so the size stays the same and the size checks
  // still pass. An empty patch returns the file's bytes unchanged.
  bytes.replace(offset, patch.size(), patch);
  return bytes;
}

TEST_F(RavelogTest, ReaderRefusesFilesThatAreNotRings) {
  EXPECT_THROW(
      {
        try {
          Zel::ravelogRead(path_);
        } catch (Zel::RangeException const& e) {
          EXPECT_EQ(std::string(e.what()),
                    "ravelog: cannot open " + path_ + ": No such file or directory");
          // Thrown on so that the surrounding EXPECT_THROW sees the exception; the catch is there
          // to compare its text.
          throw;
        }
      },
      Zel::RangeException);

  Zel::ravelogOpen(path_, kHeader + kDescriptors + 2 * kSlot);
  ZEL_RAVELOG("valid");
  Zel::ravelogClose();
  std::string const ring = ringBytes(path_, 0, "");
  std::string version2 = ring;
  // The version number follows the eight bytes that mark a ring file, so this changes its lowest
  // byte and leaves the mark intact.
  version2[8] = 2;
  // The cases follow the order of the checks: length first, then the mark, then the version. The
  // second one starts like a valid ring and is still refused for its length, and the zero-filled
  // one has the right length and fails on the mark.
  struct Case {
    std::string bytes;
    std::string message;
  } const cases[] = {
      {"", "is too short to be a ring file"},
      {ring.substr(0, kHeader + 10), "is too short to be a ring file"},
      {std::string(ring.size(), '\0'), "is not a ring file"},
      {"ZELRAVE2" + ring.substr(8), "is not a ring file"},
      {version2, "has unknown version 2"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.message);
    writeFile(c.bytes);
    try {
      Zel::ravelogRead(path_);
      ADD_FAILURE() << "read";
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), "ravelog: " + path_ + " " + c.message);
    }
  }
}

TEST_F(RavelogTest, DamagedDescriptorAreaStillYieldsTheRecords) {
  Zel::ravelogOpen(path_, kHeader + kDescriptors + 2 * kSlot);
  ZEL_RAVELOG("kept %d", 9);
  Zel::ravelogClose();
  // Kept so that the undamaged bytes can be put back after each round, since ringBytes patches
  // whatever the file holds at that moment.
  std::string const ring = ringBytes(path_, 0, "");
  // The first descriptor's id: 0 (no descriptor has it) and one far beyond any registration.
  for (std::string const& id : {std::string("\0\0\0\0", 4), std::string("\xff\xff\xff\x7f", 4)}) {
    writeFile(ringBytes(path_, kHeader, id));
    auto const records = read();
    ASSERT_EQ(records.size(), 1u);
    // Each argument carries its own type tag in the slot, so the values decode without the
    // descriptor; what is lost is the format, and the text says so.
    EXPECT_EQ(records[0].args, Lines{"9"});
    // rfind with position 0 looks at the start of the string alone, so this is a "starts with"
    // check that leaves open which id follows.
    EXPECT_EQ(records[0].text.rfind("<unknown descriptor ", 0), 0u) << records[0].text;
    writeFile(ring);
  }
}

void oldRecord(int i) {
  ZEL_RAVELOG("old %d", i);
}
void newRecord() {
  ZEL_RAVELOG("new");
}

// The bytes of a closed ring of `slots` slots holding `records` records "old 1", "old 2", ...
std::string ringWith(std::string const& path, std::size_t slots, int records) {
  // Opening closes any ring this process had open, and kFresh drops the records of a ring already
  // at `path`. A file there that is not a ring would be refused, in this mode too.
  Zel::ravelogOpen(path, kHeader + kDescriptors + slots * kSlot, Zel::RavelogOpenMode::kFresh);
  for (int i = 1; i <= records; ++i) oldRecord(i);
  Zel::ravelogClose();
  std::string bytes;
  int const fd = ::open(path.c_str(), O_RDONLY);
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    bytes.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  ::unlink(path.c_str());
  // The file is gone at this point, so callers that want the ring on disk write these bytes back,
  // whole or patched.
  return bytes;
}

TEST_F(RavelogTest, OpenRefusesWhatIsNotARingAndLeavesItAsItWas) {
  std::string const ring = ringWith(path_, 2, 1);
  std::string version2 = ring;
  version2[8] = 2;
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(13);
  // Longer than the 69632 bytes of header and descriptor area, so the size check passes and the
  // content decides.
  std::string noise(200000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string const ringSize = std::to_string(ring.size());
  // `reason` is the middle of the expected message; the loop adds the path before it and the
  // closing words after it.
  struct Case {
    char const* name;
    std::string bytes;
    std::string reason;
  } const cases[] = {
      {.name = "a person's notes",
       .bytes = "# precious notes\n",
       .reason = "is too short to be a ring file"},
      {.name = "a long text", .bytes = std::string(100000, 'a'), .reason = "is not a ring file"},
      {.name = "random bytes", .bytes = noise, .reason = "is not a ring file"},
      {.name = "another version", .bytes = version2, .reason = "has unknown version 2"},
      {.name = "a ring cut short",
       .bytes = ring.substr(0, ring.size() - 100),
       .reason = "is cut short: its header promises " + ringSize +
                 " bytes for 2 slots, the file has " + std::to_string(ring.size() - 100)},
      {.name = "a ring with bytes after it",
       .bytes = ring + "tail",
       .reason = "has 4 bytes beyond the last of its 2 slots"},
  };
  // kFresh permits discarding the records of a ring, not overwriting a file that is no intact
  // ring, so both modes must refuse with the same words.
  for (auto const mode : {Zel::RavelogOpenMode::kContinue, Zel::RavelogOpenMode::kFresh}) {
    for (auto const& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (mode == Zel::RavelogOpenMode::kFresh ? ", fresh" : ""));
      writeFile(c.bytes);
      try {
        Zel::ravelogOpen(path_, 1 << 20, mode);
        ADD_FAILURE() << "opened";
      } catch (Zel::RangeException const& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ravelog: " + path_ + " " + c.reason + "; it is left as it is");
      }
      EXPECT_FALSE(Zel::ravelogActive());
      // Compared inside EXPECT_TRUE so that a mismatch does not print both contents, up to 200000
      // bytes each.
      EXPECT_TRUE(fileBytes() == c.bytes) << "the file was changed";
    }
  }
}

// A header whose next number no writer could have reached (damage) is not continued, which
// would soon run out of numbers; started afresh, the file is a ring again.
TEST_F(RavelogTest, RingWithNumbersBeyondAnyWritersIsNotContinued) {
  std::string ring = ringWith(path_, 2, 1);
  Zel::U64 const next = Zel::U64{1} << 63;
  // The header keeps the next sequence number in the eight bytes at offset 24.
  ring.replace(24, 8, reinterpret_cast<char const*>(&next), 8);
  writeFile(ring);
  try {
    Zel::ravelogOpen(path_);
    ADD_FAILURE() << "opened";
  } catch (Zel::RangeException const& e) {
    EXPECT_EQ(std::string(e.what()), "ravelog: " + path_ +
                                         " has sequence numbers beyond any a writer gives out; "
                                         "it is left as it is");
  }
  EXPECT_TRUE(fileBytes() == ring);
  // The same file is accepted in this mode because its mark, version and size are those of a ring;
  // only its numbering was unusable, and that starts again at 1.
  Zel::ravelogOpen(path_, ring.size(), Zel::RavelogOpenMode::kFresh);
  newRecord();
  EXPECT_EQ(seqs(), std::vector<Zel::U64>{1});
}

TEST_F(RavelogTest, OpenRefusesWhatIsNotARegularFileAtOnce) {
  // TearDown removes path_ alone, so the test itself has to remove these two at its end.
  std::string const fifo = path_ + ".fifo", dir = path_ + ".dir";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // `type` is the kind of file expected after the refusal, which shows that nothing was replaced
  // by a regular file. The directory's message differs because the system's own open call already
  // fails on it, whereas the other two are turned down for their type.
  struct Case {
    std::string path;
    std::string message;
    mode_t type;
  } const cases[] = {
      {.path = fifo,
       .message = "ravelog: " + fifo + " is not a regular file; it is left as it is",
       .type = S_IFIFO},
      {.path = "/dev/null",
       .message = "ravelog: /dev/null is not a regular file; it is left as it is",
       .type = S_IFCHR},
      {.path = dir, .message = "ravelog: cannot open " + dir + ": Is a directory", .type = S_IFDIR},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      Zel::ravelogOpen(c.path);  // a FIFO without a reader must not block here
      ADD_FAILURE() << "opened";
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    struct stat st;
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
  }
  ::unlink(fifo.c_str());
  ::rmdir(dir.c_str());
}

TEST_F(RavelogTest, ExistingRingIsContinuedOrStartedFreshAsAsked) {
  using Mode = Zel::RavelogOpenMode;
  struct Case {
    char const* name;
    std::function<void(std::string const&)> make;  // leaves the file there before the open
    // The size asked for at the open. It decides the size of a new or fresh ring; a continued ring
    // keeps its own.
    std::size_t bytes;
    Mode mode;
    Lines texts;  // after one more record, "new"
    std::vector<Zel::U64> seqs;
    std::size_t size;  // of the file afterwards
  };
  // 1048576 bytes are the fixed parts plus exactly 3824 slots, so the file ends up at precisely
  // the size asked for and can be compared with it.
  std::size_t const big = 1 << 20;
  std::size_t const three = kHeader + kDescriptors + 3 * kSlot;
  auto ring = [](std::size_t slots, int records) {
    // Captured by value because the returned function runs long after the parameters of the outer
    // lambda are gone.
    return [=](std::string const& path) {
      // ringWith deletes the file it made, so the bytes are written back to the same path for the
      // open under test.
      std::string const bytes = ringWith(path, slots, records);
      int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    };
  };
  // For ring(3, 5) the three slots hold numbers 3 to 5 before the open. Continued, "new" becomes
  // number 6 and takes the slot of number 3, which leaves 4, 5 and 6. Started fresh, it is number
  // 1 and alone. The ring of 4000 slots begins at 1093632 bytes and must shrink to 70400.
  Case const cases[] = {
      {.name = "no file",
       .make = [](std::string const&) {},
       .bytes = big,
       .mode = Mode::kContinue,
       .texts = {"new"},
       .seqs = {1},
       .size = big},
      {.name = "an empty file",
       .make = [](std::string const& p) { ::close(::open(p.c_str(), O_WRONLY | O_CREAT, 0644)); },
       .bytes = big,
       .mode = Mode::kContinue,
       .texts = {"new"},
       .seqs = {1},
       .size = big},
      {.name = "a ring with records",
       .make = ring(3, 2),
       .bytes = three,
       .mode = Mode::kContinue,
       .texts = {"old 1", "old 2", "new"},
       .seqs = {1, 2, 3},
       .size = three},
      {.name = "an empty ring",
       .make = ring(3, 0),
       .bytes = three,
       .mode = Mode::kContinue,
       .texts = {"new"},
       .seqs = {1},
       .size = three},
      // The file's geometry wins over the size asked for: its records stay where they are.
      {.name = "a wrapped ring, asked for more",
       .make = ring(3, 5),
       .bytes = big,
       .mode = Mode::kContinue,
       .texts = {"old 4", "old 5", "new"},
       .seqs = {4, 5, 6},
       .size = three},
      {.name = "a ring started fresh",
       .make = ring(3, 2),
       .bytes = three,
       .mode = Mode::kFresh,
       .texts = {"new"},
       .seqs = {1},
       .size = three},
      {.name = "a ring started fresh, larger",
       .make = ring(3, 5),
       .bytes = big,
       .mode = Mode::kFresh,
       .texts = {"new"},
       .seqs = {1},
       .size = big},
      {.name = "a large ring started fresh, smaller",
       .make = ring(4000, 5),
       .bytes = three,
       .mode = Mode::kFresh,
       .texts = {"new"},
       .seqs = {1},
       .size = three},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path_.c_str());
    c.make(path_);
    Zel::ravelogOpen(path_, c.bytes, c.mode);
    newRecord();
    EXPECT_EQ(texts(), c.texts);
    EXPECT_EQ(seqs(), c.seqs);
    Zel::ravelogClose();
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.size);
    // Continued once more, the ring keeps all of it and goes on counting.
    Zel::ravelogOpen(path_);
    newRecord();
    Lines more = c.texts;
    more.push_back("new");
    // The divisor turns the file size back into its number of slots. With three slots, "old 1",
    // "old 2", "new" and one more "new" are four texts, so the oldest drops out; the 1 MiB ring
    // has room for all.
    if (more.size() > (c.size - kHeader - kDescriptors) / kSlot) more.erase(more.begin());
    EXPECT_EQ(texts(), more);
    EXPECT_EQ(seqs().back(), c.seqs.back() + 1);
    Zel::ravelogClose();
  }
}

// Another run of the program, with other call sites registered under the same ids: the
// continued ring keeps both runs' texts apart.
TEST_F(RavelogTest, RingOfAnotherProcessIsContinuedWithItsOwnDescriptors) {
  std::string const path = path_;
  // The child starts with the parent's registrations. Its two sites then take the next two ids,
  // and the parent, which never sees them, later gives the same two ids to its own sites. Decoding
  // by id alone would thus mix up the formats.
  pid_t const child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never returns into the test framework and never runs
  // TearDown, which would delete the file the parent is about to read.
  if (child == 0) {
    Zel::ravelogOpen(path);
    ZEL_RAVELOG("only the first run says %d", 1);
    ZEL_RAVELOG("and %s", "this");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Zel::ravelogOpen(path_);
  ZEL_RAVELOG("the second run says %s", "hello");
  // The same format as the child's second record but another call site, so equal texts must not
  // confuse the two runs' descriptors either.
  ZEL_RAVELOG("and %s", "this");
  EXPECT_EQ(texts(), (Lines{"only the first run says 1", "and this", "the second run says hello",
                            "and this"}));
  EXPECT_EQ(seqs(), (std::vector<Zel::U64>{1, 2, 3, 4}));
}

// A full filesystem is refused when the ring is opened, never met by a later record (which
// would fault on the mapping's new page and end the process).
TEST_F(RavelogTest, FullFilesystemIsRefusedAtOpenAndNeverFaultsARecord) {
  testing_support::SmallFilesystem fs(512 * 1024);
  if (!fs.available()) GTEST_SKIP() << "no small filesystem here: " << fs.why();
  // `empty` is created now because later the filesystem is full; it must still have length zero
  // when the open is refused.
  std::string const ring = fs.path("ring"), empty = fs.path("empty");
  ::close(::open(empty.c_str(), O_WRONLY | O_CREAT, 0644));
  try {
    // Twice the filesystem's size, so the space can never be reserved, whatever else is stored
    // there.
    Zel::ravelogOpen(ring, 1 << 20);
    ADD_FAILURE() << "opened";
  } catch (Zel::RangeException const& e) {
    EXPECT_EQ(std::string(e.what()),
              "ravelog: cannot reserve 1048576 bytes for " + ring + ": No space left on device");
  }
  EXPECT_FALSE(Zel::ravelogActive());
  EXPECT_NE(::access(ring.c_str(), F_OK), 0) << "the refused ring was left behind";

  std::size_t const slots = 200;
  // 69632 + 200 * 256 = 120832 bytes, which fits in the 512 KiB.
  Zel::ravelogOpen(ring, kHeader + kDescriptors + slots * kSlot);
  ASSERT_GT(fs.fill(), 0u);  // nothing left for anyone
  // 600 records go round the 200 slots three times, so every slot is written while the disk is
  // full. That works only if the open already reserved the space for all of them.
  for (std::size_t i = 0; i < 3 * slots; ++i) ZEL_RAVELOG("on a full disk %d", static_cast<int>(i));
  auto const records = Zel::ravelogRead(ring);
  ASSERT_EQ(records.size(), slots);
  EXPECT_EQ(records.back().text, "on a full disk " + std::to_string(3 * slots - 1));

  // On the full disk an existing ring is still continued; an empty file cannot become one and
  // stays as it was.
  Zel::ravelogClose();
  // The ring's space is already its own, so continuing it asks the filesystem for nothing new.
  Zel::ravelogOpen(ring);
  EXPECT_EQ(Zel::ravelogRead(ring).size(), slots);
  EXPECT_THROW(Zel::ravelogOpen(empty), Zel::RangeException);
  struct stat st;
  ASSERT_EQ(::stat(empty.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Nor can the ring start afresh larger: it is refused and keeps its records, byte for byte.
  Zel::ravelogClose();
  std::string const before = testing_support::slurp(ring);
  // Growing to 4 MiB cannot succeed, so the refusal has to come before the old records are
  // cleared.
  EXPECT_THROW(Zel::ravelogOpen(ring, 4 << 20, Zel::RavelogOpenMode::kFresh), Zel::RangeException);
  EXPECT_TRUE(testing_support::slurp(ring) == before) << "the refused ring was changed";
  Zel::ravelogOpen(ring);
  EXPECT_EQ(Zel::ravelogRead(ring).size(), slots);
  Zel::ravelogClose();
}

TEST_F(RavelogTest, FileSizeLimitIsRefusedAtOpen) {
  struct rlimit const before = [] {
    struct rlimit r;
    ::getrlimit(RLIMIT_FSIZE, &r);
    return r;
  }();
  // By default SIGXFSZ ends the process when a file would grow past the limit. Ignored, it lets
  // the system call fail with "File too large", the error expected below.
  auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered, since an unprivileged process can raise that again up to the
  // hard one. 128 KiB is well under the 1 MiB asked for.
  small.rlim_cur = 128 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  try {
    Zel::ravelogOpen(path_, 1 << 20);
  } catch (Zel::RangeException const& e) {
    // If the open does not throw, the message stays empty and the comparison below fails. The
    // checks wait until limit and handler are back, because both apply to the whole process.
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(message, "ravelog: cannot reserve 1048576 bytes for " + path_ + ": File too large");
  EXPECT_FALSE(Zel::ravelogActive());
  EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "the refused ring was left behind";
}

// Each way a slot can be damaged is reported as such; the other records still come back.
TEST_F(RavelogTest, ScanReportsDamagedSlotsAndPassesOnTheSoundOnes) {
  std::string const ring = ringWith(path_, 4, 3);  // slots 0..2 hold "old 1".."old 3"
  // 4096 + 65536 + 256 = 69888, the start of the record "old 2" with sequence number 2.
  std::size_t const slot1 = kHeader + kDescriptors + 1 * kSlot;
  // The argument's type sets how many bytes are patched, so the cases below must name the exact
  // width, such as U16 for a two-byte field.
  auto bytesOf = [](auto v) { return std::string(reinterpret_cast<char const*>(&v), sizeof v); };
  // Starts from the sound ring every time, so a case holds one kind of damage.
  auto patched = [&](std::size_t offset, std::string const& with) {
    std::string out = ring;
    out.replace(offset, with.size(), with);
    return out;
  };
  // The offsets within a slot are 0 for the sequence number, 8 for the time, 16 for the descriptor
  // id, 20 for the argument count, 22 for the arguments' size in bytes and 24 for the arguments.
  // An integer argument takes 9 bytes, a tag and 8 of value. So a claimed size of 12 leaves 3
  // bytes over, and a string of length 0x40 would need 1 + 2 + 64 = 67.
  struct Case {
    char const* name;
    std::string bytes;
    // A text ending in a space is compared as a prefix, for the case whose message goes on with a
    // number that depends on which tests ran before.
    std::string damage;  // "" for none
    // Sequence number 3 belongs in slot 2, so its place gives it away. Number 6 does fit slot 1,
    // as (6 - 1) % 4 = 1, and is caught only by the header's next number, 4. In the ring cut
    // short, slots 2 and 3 are gone, so "old 3" is lost and the header is blamed once.
    Lines texts;
  } const cases[] = {
      {.name = "sound", .bytes = ring, .damage = "", .texts = {"old 1", "old 2", "old 3"}},
      {.name = "sequence number of another slot",
       .bytes = patched(slot1, bytesOf(Zel::U64{3})),
       .damage = "slot 1: sequence number 3 does not belong in this slot",
       .texts = {"old 1", "old 3"}},
      {.name = "sequence number not yet given out",
       .bytes = patched(slot1, bytesOf(Zel::U64{6})),
       .damage = "slot 1: sequence number 6 is not below the header's next one, 4",
       .texts = {"old 1", "old 3"}},
      {.name = "time not a number",
       .bytes = patched(slot1 + 8, bytesOf(std::numeric_limits<double>::quiet_NaN())),
       .damage = "slot 1: time nan is not a plausible time",
       .texts = {"old 1", "old 3"}},
      {.name = "negative time",
       .bytes = patched(slot1 + 8, bytesOf(-1.0)),
       .damage = "slot 1: time -1 is not a plausible time",
       .texts = {"old 1", "old 3"}},
      {.name = "unknown descriptor",
       .bytes = patched(slot1 + 16, bytesOf(Zel::U32{999})),
       // (followed by how many the file holds: every site this process registered so far)
       .damage = "slot 1: descriptor id 999 is not among the file's ",
       .texts = {"old 1", "old 3"}},
      {.name = "arguments larger than a slot",
       .bytes = patched(slot1 + 22, bytesOf(Zel::U16{300})),
       .damage = "slot 1: its arguments claim 300 bytes, a slot has room for 232",
       .texts = {"old 1", "old 3"}},
      {.name = "more arguments than it holds",
       .bytes = patched(slot1 + 20, bytesOf(Zel::U16{2})),
       .damage = "slot 1: it claims 2 arguments and holds 1",
       .texts = {"old 1", "old 3"}},
      {.name = "unknown argument tag",
       .bytes = patched(slot1 + 24, "x"),
       .damage = "slot 1: argument 1 has unknown tag 0x78",
       .texts = {"old 1", "old 3"}},
      {.name = "string running past the record",
       .bytes = patched(slot1 + 24, std::string("s\x40\x00", 3)),
       .damage = "slot 1: argument 1 runs past the record's 9 bytes",
       .texts = {"old 1", "old 3"}},
      {.name = "bytes after the arguments",
       .bytes = patched(slot1 + 22, bytesOf(Zel::U16{12})),
       .damage = "slot 1: 3 bytes follow the last of its 1 arguments",
       .texts = {"old 1", "old 3"}},
      {.name = "ring cut short",
       .bytes = ring.substr(0, ring.size() - 2 * kSlot),
       .damage = "header: the file is cut short: its header promises " +
                 std::to_string(ring.size()) + " bytes for 4 slots, the file has " +
                 std::to_string(ring.size() - 2 * kSlot),
       .texts = {"old 1", "old 2"}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.bytes);
    Lines got, damage;
    Zel::RavelogScanSummary const sum = Zel::ravelogScan(
        path_, [&](Zel::RavelogRecord const& r) { got.push_back(r.text); },
        [&](std::string const& d) { damage.push_back(d); });
    EXPECT_EQ(got, c.texts);
    ASSERT_EQ(damage.size(), c.damage.empty() ? 0u : 1u);
    if (!c.damage.empty()) {
      EXPECT_TRUE(damage[0] == c.damage ||
                  (c.damage.ends_with(' ') && damage[0].starts_with(c.damage)))
          << damage[0];
    }
    // The summary must agree with the callbacks: one count for each record passed on and one for
    // each damage reported.
    EXPECT_EQ(sum.records, c.texts.size());
    EXPECT_EQ(sum.damaged, damage.size());
  }
}

// The reader neither waits on nor reads what is not a regular file, and never takes a sparse
// ring's size in memory (8 GiB, holes between records at both ends).
TEST_F(RavelogTest, ScanRefusesNonFilesAndWalksASparseRingInWindows) {
  std::string const fifo = path_ + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A directory is refused here with the same words as the FIFO and the device, unlike when
  // opening it for writing, where the system's error is shown.
  for (std::string const& p : {fifo, std::string("/dev/null"), ::testing::TempDir()}) {
    try {
      Zel::ravelogRead(p);
      ADD_FAILURE() << p << " read";
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), "ravelog: " + p + " is not a regular file");
    }
  }
  ::unlink(fifo.c_str());

  std::string ring = ringWith(path_, 4, 3);
  // (8589934592 - 69632) / 256 = 33554160 slots, which still fits the header's 32-bit slot count
  // at offset 16.
  Zel::U64 const slots = ((Zel::U64{8} << 30) - kHeader - kDescriptors) / kSlot;
  Zel::U32 const count = static_cast<Zel::U32>(slots);
  Zel::U64 const next = slots + 1;  // the last slot holds the newest record, number `slots`
  ring.replace(16, 4, reinterpret_cast<char const*>(&count), 4);
  ring.replace(24, 8, reinterpret_cast<char const*>(&next), 8);
  std::string last = ring.substr(kHeader + kDescriptors, kSlot);  // a copy of "old 1"
  // The copy needs the number that belongs to the last slot, or the reader would not accept it
  // there; its text stays "old 1".
  last.replace(0, 8, reinterpret_cast<char const*>(&slots), 8);
  writeFile(ring);
  // Opened without O_TRUNC to keep the four slots just written. Writing far past the end leaves a
  // hole that reads as zeros and makes the file exactly as long as the patched header promises.
  int const fd = ::open(path_.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, last.data(), last.size(),
                     static_cast<off_t>(kHeader + kDescriptors + (slots - 1) * kSlot)),
            static_cast<ssize_t>(kSlot));
  ::close(fd);
  EXPECT_EQ(texts(), (Lines{"old 1", "old 2", "old 3", "old 1"}));
  EXPECT_EQ(seqs().back(), slots);
}

// The walk's callbacks are code of the caller's: they may read the ring again, write into the
// ring being walked, open it afresh and throw. The walk then ends with the exception, and the
// ring is whole.
TEST_F(RavelogTest, CallbacksOfAWalkMayActOnTheRingAndThrow) {
  std::size_t const bytes = kHeader + kDescriptors + 8 * kSlot;
  Zel::ravelogOpen(path_, bytes);
  for (int i = 1; i <= 5; ++i) oldRecord(i);
  // A type of the test's own, so catching it proves that the callback's exception came through the
  // walk unchanged.
  struct Stop {};
  int seen = 0;
  std::vector<std::string> damage;
  auto onDamage = [&](std::string const& d) { damage.push_back(d); };
  // The first two calls log numbers 6 and 7 into the old ring, then the second starts it afresh.
  // The walk still goes on to a third call, which logs number 1 of the fresh ring and throws. The
  // nested scans must find no damage at any of these points.
  EXPECT_THROW(Zel::ravelogScan(
                   path_,
                   [&](Zel::RavelogRecord const&) {
                     ++seen;
                     Zel::ravelogScan(
                         path_, [](Zel::RavelogRecord const&) {}, onDamage);
                     newRecord();
                     if (seen == 2) Zel::ravelogOpen(path_, bytes, Zel::RavelogOpenMode::kFresh);
                     if (seen == 3) throw Stop{};
                   },
                   onDamage),
               Stop);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(damage, Lines{});
  // Shows that the ring still takes records after the exception; this is the second "new" since
  // the fresh start.
  newRecord();
  Zel::RavelogScanSummary const after = Zel::ravelogScan(
      path_, [](Zel::RavelogRecord const&) {}, onDamage);
  EXPECT_EQ(damage, Lines{});
  EXPECT_EQ(texts(), (Lines{"new", "new"}));  // since the fresh start
  EXPECT_EQ(after.records, 2u);
}

TEST(RavelogFormat, FillsConversionsInOrder) {
  // Arguments are already text, so a conversion just marks where the next one goes. Conversions it
  // does not fill, such as %x, %5d or a lone % at the end, are copied as they stand; a missing
  // argument becomes <missing> and a surplus one is ignored.
  struct Case {
    char const* format;
    Lines args;
    char const* want;
  } const cases[] = {
      {"%s:%u", {"k", "3"}, "k:3"},          {"%d %lld %llu %ld", {"1", "2", "3", "4"}, "1 2 3 4"},
      {"100%% of %s", {"it"}, "100% of it"}, {"%s and %s", {"one"}, "one and <missing>"},
      {"%x %5d %", {"a"}, "%x %5d %"},       {"plain", {"unused"}, "plain"},
  };
  for (auto const& c : cases) EXPECT_EQ(Zel::ravelogFormat(c.format, c.args), c.want) << c.format;
}

}  // namespace
