// Ravelog: one descriptor per call site, typed records read back from the ring file (newest
// kept, also after the writer crashed), records dropped while no ring is open, and clear
// errors for files that are not rings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/Exception.h"
#include "runtime/Ravelog.h"

namespace {

using Lines = std::vector<std::string>;

// Sizes of the ring file's fixed parts (runtime/Ravelog.h, file format version 1).
constexpr std::size_t kHeader = 4096, kDescriptors = 64 * 1024, kSlot = 256;

class RavelogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "ravelog-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(::getpid());
  }
  void TearDown() override {
    Zel::ravelogClose();
    ::unlink(path_.c_str());
  }
  std::vector<Zel::RavelogRecord> read() { return Zel::ravelogRead(path_); }
  Lines texts() {
    Lines out;
    for (auto const& r : read()) out.push_back(r.text);
    return out;
  }
  void writeFile(std::string const& bytes) {
    int const fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  std::string path_;
};

void logEvent(int i) {
  ZEL_RAVELOG("event %d of %s", i, "loop");
}

TEST_F(RavelogTest, EachCallSiteRegistersOneDescriptor) {
  Zel::U32 const before = Zel::ravelogRegister("probe.cpp", 1, "probe before");
  EXPECT_EQ(Zel::ravelogRegister("probe.cpp", 1, "probe before"), before);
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
  Zel::VirtualTime time(42.5);
  Zel::ravelogOpen(path_);
  Zel::String8 const name("reqDir");
  int const line = __LINE__ + 1;
  ZEL_RAVELOG("%s: key %s:%u result %d", name, "k1", 7u, -3);
  time.advance(1);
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
  EXPECT_EQ(records[0].args, (Lines{"reqDir", "k1", "7", "-3"}));
  EXPECT_EQ(texts(),
            (Lines{"reqDir: key k1:7 result -3",
                   "big 1099511627776 small -9223372036854775808, 100% done", "no arguments"}));
}

TEST_F(RavelogTest, UnsignedValuesAboveTheSignedRangeReadBackUnchanged) {
  Zel::ravelogOpen(path_);
  ZEL_RAVELOG("%llu %u", std::numeric_limits<Zel::U64>::max(), Zel::U32(0xFFFFFFFF));
  EXPECT_EQ(texts(), Lines{"18446744073709551615 4294967295"});
}

TEST_F(RavelogTest, RingKeepsTheNewestRecords) {
  Zel::ravelogOpen(path_, kHeader + kDescriptors + 3 * kSlot);
  for (int i = 0; i < 8; ++i) ZEL_RAVELOG("record %d", i);
  auto const records = read();
  EXPECT_EQ(texts(), (Lines{"record 5", "record 6", "record 7"}));
  EXPECT_EQ(records.front().seq, 6u);
}

TEST_F(RavelogTest, RecordsAreDroppedWhileNoRingIsOpen) {
  auto site = [](int i) { ZEL_RAVELOG("site %d", i); };
  Zel::ravelogOpen(path_);
  site(1);
  Zel::ravelogClose();
  EXPECT_FALSE(Zel::ravelogActive());
  Zel::U64 const written = Zel::ravelogWritten();
  site(2);  // dropped
  EXPECT_EQ(Zel::ravelogWritten(), written + 1);
  EXPECT_EQ(texts(), Lines{"site 1"});  // the closed file keeps what it had

  Zel::ravelogOpen(path_, 1 << 20, Zel::RavelogOpenMode::kFresh);  // a fresh ring starts empty
  EXPECT_EQ(texts(), Lines{});
  site(3);
  EXPECT_EQ(texts(), Lines{"site 3"});
}

TEST_F(RavelogTest, SiteRegisteredBeforeTheRingOpensStillDecodes) {
  auto site = [](int i) { ZEL_RAVELOG("early site %d", i); };
  site(1);  // registers while no ring exists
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
  EXPECT_EQ(records[0].args[0], std::string(kSlot - 24 - 3, 'x'));
  EXPECT_EQ(records[0].text, std::string(kSlot - 24 - 3, 'x') + " then <missing>");
}

TEST_F(RavelogTest, LastRecordsSurviveACrashOfTheWriter) {
  std::string const path = path_;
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
  try {
    Zel::ravelogOpen("/nonexistent-dir/ring");
    ADD_FAILURE() << "opened";
  } catch (Zel::RangeException const& e) {
    EXPECT_EQ(std::string(e.what()),
              "ravelog: cannot open /nonexistent-dir/ring: No such file or directory");
  }
  EXPECT_TRUE(Zel::ravelogActive());
  ZEL_RAVELOG("still here");
  EXPECT_EQ(texts(), Lines{"still here"});
}

// A valid ring file's bytes with `patch` applied at `offset`.
std::string ringBytes(std::string const& path, std::size_t offset, std::string const& patch) {
  std::string bytes(kHeader + kDescriptors + 2 * kSlot, '\0');
  int const fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::read(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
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
          throw;
        }
      },
      Zel::RangeException);

  Zel::ravelogOpen(path_, kHeader + kDescriptors + 2 * kSlot);
  ZEL_RAVELOG("valid");
  Zel::ravelogClose();
  std::string const ring = ringBytes(path_, 0, "");
  std::string version2 = ring;
  version2[8] = 2;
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
  std::string const ring = ringBytes(path_, 0, "");
  // The first descriptor's id: 0 (no descriptor has it) and one far beyond any registration.
  for (std::string const& id : {std::string("\0\0\0\0", 4), std::string("\xff\xff\xff\x7f", 4)}) {
    writeFile(ringBytes(path_, kHeader, id));
    auto const records = read();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, Lines{"9"});
    EXPECT_EQ(records[0].text.rfind("<unknown descriptor ", 0), 0u) << records[0].text;
    writeFile(ring);
  }
}

TEST(RavelogFormat, FillsConversionsInOrder) {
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
