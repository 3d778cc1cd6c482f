// The ring file shared with other processes: writers that go on writing while another process
// truncates, shrinks, replaces, removes and re-creates their file, a reader of a ring that is
// being written, a second writer refused, and the ring's SIGBUS handler among the process's
// other handlers (another guard's, the action in force before it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ProcessRun.h"

#include "runtime/Exception.h"
#include "runtime/Ravelog.h"
#include "runtime/SigbusGuard.h"

namespace {

using Lines = std::vector<std::string>;

constexpr std::size_t kHeader = 4096, kDescriptors = 64 * 1024, kSlot = 256;
constexpr std::size_t kSlotsAt = kHeader + kDescriptors;
// A writer looks at its file again after at most this many records (or a second).
constexpr int kRecordsToNotice = 1100;

class RavelogSharedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "ravelog-shared-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(::getpid());
  }
  void TearDown() override {
    Zel::ravelogClose();
    ::unlink(path_.c_str());
  }
  // Runs `command` in a shell, another process, with RING standing for the ring's path.
  void shell(std::string command) {
    for (std::size_t at; (at = command.find("RING")) != std::string::npos;)
      command.replace(at, 4, "'" + path_ + "'");
    testing_support::ProcessRun const run = testing_support::runProcess({"/bin/sh", "-c", command});
    ASSERT_EQ(run.exitCode, 0) << command << ": " << run.err;
  }
  struct Read {
    Lines texts;
    Lines damage;
    bool ordered = true;  // sequence numbers rise by at least one from record to record
  };
  Read read() const { return readOf(path_); }
  static Read readOf(std::string const& path) {
    Read out;
    Zel::U64 last = 0;
    Zel::ravelogScan(
        path,
        [&](Zel::RavelogRecord const& r) {
          if (r.seq <= last) out.ordered = false;
          last = r.seq;
          out.texts.push_back(r.text);
        },
        [&](std::string const& d) { out.damage.push_back(d); });
    return out;
  }
  off_t fileSize() const {
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
  }
  std::string path_;
};

bool contains(Lines const& lines, std::string const& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

void writerRecord(int writer, unsigned n) {
  ZEL_RAVELOG("writer %d record %u", writer, n);
}
void markRecord(char const* change, int i) {
  ZEL_RAVELOG("after %s: %d", change, i);
}

// Two threads that write records until told to stop, and stand still when asked.
class Writers {
 public:
  Writers() {
    for (int w = 0; w < 2; ++w)
      threads_.emplace_back([this, w] {
        for (unsigned n = 0; !stop_.load();) {
          if (pause_.load()) {
            ++standing_;
            while (pause_.load() && !stop_.load()) std::this_thread::yield();
            --standing_;
            continue;
          }
          writerRecord(w, n++);
          ++written_;
        }
      });
  }
  ~Writers() {
    stop_.store(true);
    for (std::thread& t : threads_) t.join();
  }
  void pause() {
    pause_.store(true);
    while (standing_.load() != 2) std::this_thread::yield();
  }
  void resume() { pause_.store(false); }
  unsigned long written() const { return written_.load(); }

 private:
  std::atomic<bool> stop_{false}, pause_{false};
  std::atomic<int> standing_{0};
  std::atomic<unsigned long> written_{0};
  std::vector<std::thread> threads_;
};

// What another process does to the ring's file while its writers write. Each time the writers
// live on, the records written after the change are in the ring at the path, and the ring,
// read again and again while they write, shows no damage.
TEST_F(RavelogSharedFileTest, WritersSurviveWhatAnotherProcessDoesToTheirFile) {
  std::size_t const slots = 2048;
  Zel::ravelogOpen(path_, kSlotsAt + slots * kSlot, Zel::RavelogOpenMode::kFresh);
  off_t const size = fileSize();
  struct Change {
    char const* name;
    std::string command;
  } const changes[] = {
      {"nothing", "true"},
      {"truncated to nothing", "truncate -s 0 RING"},
      {"shrunk into its slots, within a page",
       "truncate -s " + std::to_string(kSlotsAt + 700 * kSlot + 100) + " RING"},
      {"shrunk into its descriptors", "truncate -s " + std::to_string(kHeader + 1000) + " RING"},
      {"shrunk into its header", "truncate -s 20 RING"},
      {"replaced by an empty file renamed over it", ": > RING.new && mv -f RING.new RING"},
      {"removed", "rm RING"},
      {"removed and made again", "rm RING && touch RING"},
      {"renamed away", "mv RING RING.old"},
  };
  Writers writers;
  for (Change const& c : changes) {
    SCOPED_TRACE(c.name);
    shell(c.command);
    for (int i = 0; i < kRecordsToNotice; ++i) markRecord(c.name, i);
    writers.pause();
    Read const after = read();
    EXPECT_EQ(after.damage, Lines{});
    EXPECT_TRUE(after.ordered);
    EXPECT_TRUE(contains(
        after.texts, std::string("after ") + c.name + ": " + std::to_string(kRecordsToNotice - 1)));
    EXPECT_EQ(fileSize(), size);
    writers.resume();
    for (int r = 0; r < 20; ++r) {
      Read const live = read();
      EXPECT_EQ(live.damage, Lines{}) << "read " << r;
      EXPECT_TRUE(live.ordered) << "read " << r;
      EXPECT_FALSE(live.texts.empty()) << "read " << r;
    }
  }
  std::string const old = path_ + ".old";
  Read const left = readOf(old);
  EXPECT_EQ(left.damage, Lines{}) << "the ring renamed away, which its writer let go";
  EXPECT_TRUE(left.ordered);
  ::unlink(old.c_str());
  EXPECT_GT(writers.written(), 0u);
}

// A child process that tries to open the ring, in the mode given, and says what it was told.
std::string openInChild(std::string const& path, std::size_t bytes, Zel::RavelogOpenMode mode) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  pid_t const child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string said = "opened";
    try {
      Zel::ravelogOpen(path, bytes, mode);
    } catch (Zel::RangeException const& e) {
      said = e.what();
    }
    ssize_t const w = ::write(fds[1], said.data(), said.size());
    ::_exit(w == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    said.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

// One writer per ring: another process is refused in either mode, with the file and the
// writer's process named, and the ring is left as it was; this process may open it again; the
// child of a fork does not write into its parent's ring; once the writer closes, it is free.
TEST_F(RavelogSharedFileTest, ASecondWriterIsRefusedAndTheRingLeftAsItWas) {
  std::size_t const bytes = kSlotsAt + 64 * kSlot;
  Zel::ravelogOpen(path_, bytes);
  ZEL_RAVELOG("first writer's %d", 1);
  std::string const before = testing_support::slurp(path_);
  std::string const refused = "ravelog: " + path_ + " is being written by another process (pid " +
                              std::to_string(::getpid()) + ", runtime_tests); it is left as it is";
  EXPECT_EQ(openInChild(path_, bytes, Zel::RavelogOpenMode::kContinue), refused);
  EXPECT_EQ(openInChild(path_, kSlotsAt + 2 * kSlot, Zel::RavelogOpenMode::kFresh), refused);
  EXPECT_TRUE(testing_support::slurp(path_) == before) << "a refused writer changed the ring";

  pid_t const child = ::fork();
  if (child == 0) {
    bool const dropped = !Zel::ravelogActive();
    ZEL_RAVELOG("the child's %d", 2);
    ::_exit(dropped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept the ring";
  EXPECT_EQ(read().texts, Lines{"first writer's 1"});

  // This process is the writer: it may open its ring again, also afresh and smaller.
  Zel::ravelogOpen(path_, bytes);
  ZEL_RAVELOG("first writer's %d", 3);
  EXPECT_EQ(read().texts, (Lines{"first writer's 1", "first writer's 3"}));
  Zel::ravelogOpen(path_, kSlotsAt + 2 * kSlot, Zel::RavelogOpenMode::kFresh);
  EXPECT_EQ(read().texts, Lines{});
  EXPECT_EQ(fileSize(), static_cast<off_t>(kSlotsAt + 2 * kSlot));

  Zel::ravelogClose();
  EXPECT_EQ(openInChild(path_, bytes, Zel::RavelogOpenMode::kContinue), "opened");
}

// A writer that stops between taking a sequence number and storing its record leaves the
// slot with the record one ring older: that is no damage, and a writer that continues the
// ring empties the slot.
TEST_F(RavelogSharedFileTest, ANumberTakenButNeverStoredIsNoDamage) {
  std::size_t const slots = 4;
  Zel::ravelogOpen(path_, kSlotsAt + slots * kSlot);
  for (int i = 1; i <= 6; ++i) ZEL_RAVELOG("record %d", i);  // 3..6 kept
  Zel::ravelogClose();
  Zel::U64 const taken = 8;  // 7 was taken, and never stored over record 3
  int const fd = ::open(path_.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(fd, &taken, sizeof taken, 24), static_cast<ssize_t>(sizeof taken));
  ::close(fd);
  Read const crashed = read();
  EXPECT_EQ(crashed.damage, Lines{});
  EXPECT_EQ(crashed.texts, (Lines{"record 4", "record 5", "record 6"}));  // 3 being replaced
  Zel::ravelogOpen(path_);
  ZEL_RAVELOG("record %d", 8);
  Read const continued = read();
  EXPECT_EQ(continued.damage, Lines{});
  EXPECT_EQ(continued.texts, (Lines{"record 5", "record 6", "record 8"}));
}

void insideRecord(int i) {
  ZEL_RAVELOG("inside %d", i);
}

struct OtherGuardTag {
  static void onSignal() noexcept {}
};
using OtherGuard = Zel::SigbusGuard<OtherGuardTag>;

// Another guard in force when the ring's file is cut under a record: armed, it hands the fault
// to the ring, and the access and the record go on as if nothing had happened; not armed, it
// passes the signal on to the ring's handler. Either way the process lives, the record is kept
// and the next record finds the ring mended.
TEST_F(RavelogSharedFileTest, ACutMetUnderAnotherGuardIsMendedByTheNextRecord) {
  Zel::ravelogOpen(path_, kSlotsAt + 16 * kSlot);
  insideRecord(0);
  for (bool const armed : {true, false}) {
    SCOPED_TRACE(armed ? "armed" : "not armed");
    struct sigaction saved;
    ASSERT_EQ(OtherGuard::install(&saved), 0);
    bool jumped = false;
    if (armed) {
      jumped = OtherGuard::run(
          [&] {
            EXPECT_EQ(::truncate(path_.c_str(), 0), 0);
            insideRecord(1);
            return false;
          },
          [] { return true; });
    } else {
      EXPECT_EQ(::truncate(path_.c_str(), 0), 0);
      insideRecord(2);
    }
    ASSERT_EQ(OtherGuard::restore(saved), 0);
    insideRecord(3);
    Read const after = read();
    EXPECT_EQ(after.damage, Lines{});
    EXPECT_TRUE(contains(after.texts, "inside 3"));
    EXPECT_FALSE(jumped);
    EXPECT_TRUE(contains(after.texts, armed ? "inside 1" : "inside 2"));
  }
}

// A bus error of the access itself, while a ring is open and cut, is still the guard's: the ring
// takes only the faults of its own writes.
TEST_F(RavelogSharedFileTest, ABusErrorOfTheAccessUnderAGuardIsStillTheGuards) {
  Zel::ravelogOpen(path_, kSlotsAt + 16 * kSlot);
  insideRecord(0);
  ASSERT_EQ(::truncate(path_.c_str(), 0), 0);
  struct sigaction saved;
  ASSERT_EQ(OtherGuard::install(&saved), 0);
  bool const jumped = OtherGuard::run(
      [] {
        raise(SIGBUS);
        return false;
      },
      [] { return true; });
  ASSERT_EQ(OtherGuard::restore(saved), 0);
  EXPECT_TRUE(jumped);
  insideRecord(1);
  Read const after = read();
  EXPECT_EQ(after.damage, Lines{});
  EXPECT_TRUE(contains(after.texts, "inside 1"));
}

volatile sig_atomic_t gSent = 0;
void countSent(int) {
  gSent = gSent + 1;
}

// The ring's handler keeps what the process had for every other SIGBUS: a bus error elsewhere
// ends the process as it did without the ring (the default action, or a sanitizer's report),
// and a handler installed before the ring's still gets a signal sent to the process.
TEST_F(RavelogSharedFileTest, EveryOtherSigbusGoesWhereItWentBefore) {
  std::string const other = path_ + ".other";
  auto busErrorElsewhere = [&](bool withRing) {
    pid_t const child = ::fork();
    if (child == 0) {
      int const quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 2);
      if (withRing) Zel::ravelogOpen(path_);
      int const fd = ::open(other.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::ftruncate(fd, 4096) != 0) ::_exit(102);
      auto* const page = static_cast<volatile char*>(
          ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
      if (page == MAP_FAILED || ::ftruncate(fd, 0) != 0) ::_exit(103);
      page[0] = 1;  // not the ring's
      ::_exit(104);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };
  int const without = busErrorElsewhere(false);
  ASSERT_TRUE(WIFSIGNALED(without) || (WIFEXITED(without) && WEXITSTATUS(without) < 100))
      << "the bus error did not end the process";
  EXPECT_EQ(busErrorElsewhere(true), without);
  ::unlink(other.c_str());

  struct sigaction mine {
  }, before;
  mine.sa_handler = &countSent;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(::sigaction(SIGBUS, &mine, &before), 0);
  Zel::ravelogOpen(path_, kSlotsAt + 16 * kSlot);  // the ring's handler, over this one
  ::raise(SIGBUS);
  EXPECT_EQ(gSent, 1);
  ::sigaction(SIGBUS, &before, nullptr);
}

// The path made again by another writer, which asks for a fresh, smaller ring: while that
// writer holds it, the first writer leaves it alone (its records go on into the file it has);
// once it is free, the first writer continues it.
TEST_F(RavelogSharedFileTest, ARingMadeAgainByAnotherWriterIsLeftToIt) {
  Zel::ravelogOpen(path_, kSlotsAt + 64 * kSlot);
  markRecord("first", 0);
  int made[2], done[2];
  ASSERT_EQ(::pipe(made), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t const child = ::fork();
  if (child == 0) {
    char c = 0;
    ::unlink(path_.c_str());
    Zel::ravelogOpen(path_, kSlotsAt + 8 * kSlot, Zel::RavelogOpenMode::kFresh);
    markRecord("second", 0);
    bool const told = ::write(made[1], "m", 1) == 1 && ::read(done[0], &c, 1) == 1;
    ::_exit(told ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(made[0], &c, 1), 1);
  for (int i = 0; i < kRecordsToNotice; ++i) markRecord("first", i);
  Read const held = read();
  EXPECT_EQ(held.damage, Lines{});
  EXPECT_EQ(held.texts, Lines{"after second: 0"});
  ASSERT_EQ(::write(done[1], "d", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < kRecordsToNotice; ++i) markRecord("first", i);
  Read const freed = read();
  EXPECT_EQ(freed.damage, Lines{});
  EXPECT_TRUE(freed.ordered);
  EXPECT_FALSE(contains(freed.texts, "after second: 0")) << "8 slots, all since taken";
  EXPECT_TRUE(contains(freed.texts, "after first: " + std::to_string(kRecordsToNotice - 1)));
  EXPECT_EQ(fileSize(), static_cast<off_t>(kSlotsAt + 8 * kSlot)) << "its geometry kept";
  for (int fd : {made[0], made[1], done[0], done[1]}) ::close(fd);
}

}  // namespace
