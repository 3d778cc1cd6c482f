// cmicdma-chipsim driven from another process, as a host drives a chip on a card: the test is
// the host, with the real register access (Fru::MmioHamImpl over the window file), the real HAM
// and the real engine on the real clock, and DMA memory in a file both map. The chipsim sees
// the host only through the window's words. Its faults, its survival of files that shrink under
// it, and its refusals. The only waits are bounded waits for the chipsim (its ready line, its
// results through the engine, its exit).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "ProcessRun.h"
#include "SimTestSupport.h"
#include "chipham/DmaWindowTesting.h"
#include "engine/CmicDmaSm.h"
#include "platform/MmioHamImpl.h"
#include "runtime/Clock.h"
#include "sim/BusOrder.h"

namespace Hardware::Sim::Test {
namespace {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestKey;
using Sand::CmicSbusAddr;

constexpr U32 kBusBase = 0x10000000;
constexpr U32 kMemoryBytes = 1u << 20;
constexpr U32 kSbus = 0x200;
constexpr U32 kEntries = 16;
constexpr U32 kEntryBytes = 8;
constexpr Seconds kPatience = 30.0;  // real seconds before a test gives up on the chipsim

// Seconds left until `deadline` on the real clock, as poll() takes them.
int msUntil(Seconds deadline) {
  Seconds const left = deadline - Zel::now();
  return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

struct Ended {
  int exitCode = -1;  // -1: still running after the wait, or ended by a signal
  std::string out;
  std::string err;
};

// One chipsim process: stdout to a file, stderr through a pipe that the start reads until the
// ready line. The object kills a chipsim still running when it goes.
class ChipSimProcess {
 public:
  ChipSimProcess(ScratchDir const& dir, std::vector<std::string> const& args)
      : outPath_(dir.file("chipsim.out." + std::to_string(++count_))) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv{CMICDMA_CHIPSIM};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      int const out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(err[1], 2);
      std::vector<char*> a;
      for (std::string const& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      ::execv(a[0], a.data());
      ::_exit(127);
    }
    ::close(err[1]);
    errFd_ = err[0];
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // The ready line, or the end of its stderr (it refused or died), or the deadline.
    Seconds const deadline = Zel::now() + kPatience;
    while (err_.find("cmicdma-chipsim: serving") == std::string::npos) {
      if (!readErr(deadline)) break;
    }
    ready_ = err_.find("cmicdma-chipsim: serving") != std::string::npos &&
             err_.find('\n', err_.find("serving")) != std::string::npos;
  }
  ~ChipSimProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (errFd_ >= 0) ::close(errFd_);
    if (pidFd_ >= 0) ::close(pidFd_);
    ::unlink(outPath_.c_str());
  }
  ChipSimProcess(ChipSimProcess const&) = delete;
  ChipSimProcess& operator=(ChipSimProcess const&) = delete;

  bool ready() const { return ready_; }
  std::string const& err() const { return err_; }

  // SIGKILL: the device ends without a word, as a crashed process does.
  void kill() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      reaped_ = true;
    }
  }
  // Sends `signal` and waits for the end.
  Ended stop(int signal = SIGTERM) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
    return waitEnd();
  }
  // Waits (at most kPatience) for the chipsim to end by itself.
  Ended waitEnd() {
    Ended e;
    Seconds const deadline = Zel::now() + kPatience;
    if (pid_ <= 0 || pidFd_ < 0) return e;
    pollfd p{pidFd_, POLLIN, 0};
    if (::poll(&p, 1, msUntil(deadline)) != 1) return e;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return e;
    reaped_ = true;
    while (readErr(deadline)) {
    }
    if (WIFEXITED(status)) e.exitCode = WEXITSTATUS(status);
    e.out = testing_support::slurp(outPath_);
    e.err = err_;
    return e;
  }

 private:
  // Reads what stderr has; false at its end or the deadline.
  bool readErr(Seconds deadline) {
    pollfd p{errFd_, POLLIN, 0};
    if (::poll(&p, 1, msUntil(deadline)) != 1) return false;
    char buf[4096];
    ssize_t const n = ::read(errFd_, buf, sizeof buf);
    if (n <= 0) return false;
    err_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  static inline int count_ = 0;
  std::string outPath_;
  pid_t pid_ = -1;
  int errFd_ = -1;
  int pidFd_ = -1;
  bool ready_ = false;
  bool reaped_ = false;
  std::string err_;
};

// The host side of one chip: DMA memory in a file at kBusBase, the register access over the
// window file, the chip's HAM, and the engine on the real clock.
class Host {
 public:
  Host(Kinds::ChipKind const& kind, std::string const& window, std::string const& dmaFile,
       Seconds timeout, Seconds patience = kPatience) {
    memory = DmaMemoryRegion::DmaMemoryRegionIs({dmaFile, kBusBase, kMemoryBytes});
    Sand::udmaRangeCacheClear();
    mmio = Fru::MmioHamImpl::MmioHamImplIs(window, BusOrder::windowFileBytes(kind.windowBytes));
    ordered = BusOrder::OrderedHamImpl::OrderedHamImplIs(mmio, kind.windowBytes, patience);
    ham = kind.ham("chip0", ordered);
    engine = Sand::cmicDmaSmFactory(configDir, statusDir, clock, ham);
    engine->dmaRequestTimeoutIs(timeout);
  }
  ~Host() {
    engine = nullptr;
    Sand::udmaRangeCacheClear();
  }

  U8* host(U32 bus) const { return memory->bytesAt(bus, 1); }
  static CmicDmaRequest requestOf(Sand::CmicDmaOperation op, U32 host, bool blocking = false) {
    return CmicDmaRequest(op, host, CmicSbusAddr(kSbus, 5), kEntries, kEntryBytes, blocking);
  }
  // Submits a request and runs the engine until it has a final result (or kPatience passed).
  CmicDmaOperResult run(U32 id, CmicDmaRequest const& request) {
    CmicDmaRequestKey const key("client", id);
    configDir->requestConfigIs(key, request);
    auto const final = [&] {
      Zel::Ptr<Sand::CmicDmaRequestStatus> const s = statusDir->status(key);
      return s && s->result() != Sand::dmaInProgress() && s->result() != Sand::dmaNotStarted();
    };
    loop.runUntil(final, Zel::now() + kPatience);
    Zel::Ptr<Sand::CmicDmaRequestStatus> const s = statusDir->status(key);
    return s ? s->result() : Sand::dmaNotStarted();
  }
  void fill(U32 bus, U32 seed) {
    for (U32 i = 0; i < kEntries; ++i)
      for (U32 b = 0; b < kEntryBytes; ++b)
        host(bus)[i * kEntryBytes + b] = patternByte(seed, i, b);
  }
  bool holds(U32 bus, U32 seed) const {
    for (U32 i = 0; i < kEntries; ++i)
      for (U32 b = 0; b < kEntryBytes; ++b)
        if (host(bus)[i * kEntryBytes + b] != patternByte(seed, i, b)) return false;
    return true;
  }

  Zel::Ptr<DmaMemoryRegion> memory;
  Zel::Ptr<Fru::MmioHamImpl> mmio;
  Zel::Ptr<BusOrder::OrderedHamImpl> ordered;
  Zel::Ptr<Sand::SandCmicDmaChipHam> ham;
  Zel::Ptr<Zel::Clock> clock = Zel::Clock::ClockIs("clock");
  Zel::ActivityLoop loop{clock};
  Zel::Ptr<Sand::CmicDmaRequestConfigDir> configDir =
      Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
  Zel::Ptr<Sand::CmicDmaRequestStatusDir> statusDir =
      Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statuses");
  Zel::Ptr<Sand::CmicDmaSm> engine;
};

nlohmann::json summaryOf(Ended const& e) {
  nlohmann::json j = nlohmann::json::parse(e.out, nullptr, false);
  return j.is_discarded() ? nlohmann::json::object() : j;
}

class ChipSimTest : public ::testing::TestWithParam<ChipDriver const*> {
 protected:
  Kinds::ChipKind const& kind() const { return GetParam()->kind; }
  std::vector<std::string> args(std::vector<std::string> more = {}) const {
    std::vector<std::string> a{"--chip",  kind().name,      "--window",   window(), "--dma-memory",
                               dmaFile(), "--dma-bus-base", "0x10000000", "--json"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }
  std::string window() const { return dir_.file("window"); }
  std::string dmaFile() const { return dir_.file("dma"); }
  // The DMA memory file, as the host makes it, before the chipsim maps it.
  void makeDmaFile() const {
    int const fd = ::open(dmaFile().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kMemoryBytes), 0);
    ::close(fd);
  }

  ScratchDir dir_;
};

TEST_P(ChipSimTest, ServesTheRealHamAndEngineThroughTheWindowAlone) {
  makeDmaFile();
  ChipSimProcess chip(dir_, args({"--latency-per-entry", "0.00001"}));
  ASSERT_TRUE(chip.ready()) << chip.err();
  EXPECT_TRUE(BusOrder::keptIn(window(), kind().windowBytes));
  {
    Host h(kind(), window(), dmaFile(), 5.0);
    h.fill(kBusBase, 1);
    EXPECT_EQ(h.run(1, Host::requestOf(Sand::dmaWrite(), kBusBase)), Sand::dmaSucceeded());
    EXPECT_EQ(h.run(2, Host::requestOf(Sand::dmaRead(), kBusBase + 0x4000)), Sand::dmaSucceeded());
    EXPECT_TRUE(h.holds(kBusBase + 0x4000, 1));
    // A blocking request is polled in place by the engine while the chipsim runs it.
    EXPECT_EQ(h.run(3, Host::requestOf(Sand::dmaRead(), kBusBase + 0x8000, true)),
              Sand::dmaSucceeded());
    EXPECT_TRUE(h.holds(kBusBase + 0x8000, 1));
  }
  Ended const e = chip.stop(SIGTERM);
  EXPECT_EQ(e.exitCode, 0) << e.err;
  nlohmann::json const j = summaryOf(e);
  EXPECT_EQ(j.value("stopped_by", ""), "SIGTERM");
  EXPECT_EQ(j.value("ok", false), true);
  EXPECT_EQ(j["transfers"].value("succeeded", 0), 3);
  EXPECT_EQ(j["transfers"].value("started", 0), 3);
  EXPECT_EQ(j.value("bytes_moved", 0u), 3u * kEntries * kEntryBytes);
  EXPECT_EQ(j.value("bytes_to_host", 0u), 2u * kEntries * kEntryBytes);
  EXPECT_FALSE(BusOrder::keptIn(window(), kind().windowBytes));
  // The window it created is gone; the host's DMA memory file stays as it was.
  EXPECT_NE(::access(window().c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(::stat(dmaFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kMemoryBytes);
}

// A run of random reads and writes, blocking or not, of random sizes over one range of table
// entries, with injected failures: every read that succeeds brings back what the last
// successful writes left there, and the engine's results agree with the chipsim's own counts.
TEST_P(ChipSimTest, ARandomRunAgreesWithWhatTheChipsimCounts) {
  makeDmaFile();
  ChipSimProcess chip(dir_, args({"--fail-rate", "0.2", "--seed", "7"}));
  ASSERT_TRUE(chip.ready()) << chip.err();
  constexpr U32 kSpan = 64;                          // table entries the run uses, from kSbus on
  std::vector<int> shadow(kSpan * kEntryBytes, -1);  // -1: not known
  std::mt19937 random(3);
  auto draw = [&](U32 n) { return std::uniform_int_distribution<U32>(0, n - 1)(random); };
  U32 succeeded = 0;
  U32 failed = 0;
  U64 moved = 0;
  {
    Host h(kind(), window(), dmaFile(), 5.0);
    for (U32 id = 1; id <= 300; ++id) {
      SCOPED_TRACE(id);
      U32 const first = draw(kSpan);
      U32 const entries = 1 + draw(kSpan - first);
      bool const read = draw(2) == 0;
      U32 const bus = kBusBase + 0x1000 * draw(16);
      U32 const bytes = entries * kEntryBytes;
      for (U32 b = 0; b < bytes; ++b) h.host(bus)[b] = static_cast<U8>(draw(256));
      CmicDmaRequest const request(read ? Sand::dmaRead() : Sand::dmaWrite(), bus,
                                   CmicSbusAddr(kSbus + first, 5), entries, kEntryBytes,
                                   draw(4) == 0);
      CmicDmaOperResult const r = h.run(id, request);
      ASSERT_TRUE(r == Sand::dmaSucceeded() || r == Sand::dmaFailed()) << r;
      U32 const at = first * kEntryBytes;
      if (r == Sand::dmaFailed()) {
        ++failed;
        if (!read) std::fill_n(shadow.begin() + at, bytes, -1);
        continue;
      }
      ++succeeded;
      moved += bytes;
      for (U32 b = 0; b < bytes; ++b) {
        if (!read) {
          shadow[at + b] = h.host(bus)[b];
        } else if (shadow[at + b] >= 0) {
          ASSERT_EQ(h.host(bus)[b], shadow[at + b]) << "byte " << b;
        }
      }
    }
    EXPECT_EQ(h.engine->dmaCompletedCount(Sand::dmaSucceeded()), succeeded);
    EXPECT_EQ(h.engine->dmaCompletedCount(Sand::dmaFailed()), failed);
  }
  EXPECT_GT(failed, 20u);
  EXPECT_GT(succeeded, 150u);
  Ended const e = chip.stop();
  nlohmann::json const j = summaryOf(e);
  EXPECT_EQ(j["transfers"].value("succeeded", 0u), succeeded);
  EXPECT_EQ(j["transfers"].value("failed", 0u), failed);
  EXPECT_EQ(j["transfers"].value("started", 0u), 300u);
  EXPECT_EQ(j.value("bytes_moved", 0u), moved);
}

// Each fault as the agent injects it, now in the other process: the engine's result is the one
// it gives for the same fault of an in-process model, and the summary counts what happened.
struct ChipSimFault {
  char const* name;
  std::vector<std::string> options;
  CmicDmaOperResult (*want)(ChipDriver const& chip);
  char const* counted;  // the summary's transfer count that the request shows up in
};

TEST_P(ChipSimTest, EachFaultEndsTheRequestAsTheEnginePromises) {
  ChipSimFault const faults[] = {
      {"failure",
       {"--fail-rate", "1"},
       [](ChipDriver const&) { return Sand::dmaFailed(); },
       "failed"},
      {"stall",
       {"--stall-rate", "1"},
       [](ChipDriver const&) { return Sand::dmaTimedOut(); },
       "stalled"},
      {"allOnes",
       {"--register-fault", "allOnes"},
       [](ChipDriver const&) { return Sand::dmaHwNotPresent(); },
       nullptr},
      {"reset",
       {"--register-fault", "reset"},
       [](ChipDriver const& c) {
         return &c == &kAradDriver ? Sand::dmaTimedOut() : Sand::dmaFailed();
       },
       nullptr},
  };
  makeDmaFile();
  for (ChipSimFault const& f : faults) {
    SCOPED_TRACE(f.name);
    ChipSimProcess chip(dir_, args(f.options));
    ASSERT_TRUE(chip.ready()) << chip.err();
    {
      Host h(kind(), window(), dmaFile(), 0.2);
      h.fill(kBusBase, 2);
      EXPECT_EQ(h.run(1, Host::requestOf(Sand::dmaWrite(), kBusBase)), f.want(*GetParam()));
    }
    Ended const e = chip.stop(SIGINT);
    EXPECT_EQ(e.exitCode, 0) << e.err;
    nlohmann::json const j = summaryOf(e);
    EXPECT_EQ(j.value("stopped_by", ""), "SIGINT");
    EXPECT_EQ(j["transfers"].value("succeeded", -1), 0);
    EXPECT_EQ(j.value("bytes_moved", 1u), 0u);
    if (f.counted != nullptr) {
      EXPECT_EQ(j["transfers"].value(f.counted, 0), 1);
    }
  }
}

// A file that another process truncates under the device: the chipsim's own guard catches the
// bus error, the device stops and says which file, and the process ends with status 1.
TEST_P(ChipSimTest, AFileTruncatedUnderTheDeviceStopsItWithAClearEnd) {
  makeDmaFile();
  {
    ChipSimProcess chip(dir_, args());
    ASSERT_TRUE(chip.ready()) << chip.err();
    ASSERT_EQ(::truncate(window().c_str(), 0), 0);  // its next look faults
    Ended const e = chip.waitEnd();
    EXPECT_EQ(e.exitCode, 1) << e.err;
    EXPECT_NE(e.err.find("the register window " + window() + " shrank to 0 bytes"),
              std::string::npos)
        << e.err;
    EXPECT_EQ(summaryOf(e).value("stopped_by", ""), "bus error");
  }
  ::unlink(window().c_str());
  ChipSimProcess chip(dir_, args());
  ASSERT_TRUE(chip.ready()) << chip.err();
  {
    // The DMA memory goes under a start: the device faults in its copy and answers no more; the
    // request ends unanswered (the look that took the start also ran the copy) or timed out (a
    // later look ran it).
    Host h(kind(), window(), dmaFile(), 0.2, 0.5);
    ASSERT_EQ(::truncate(dmaFile().c_str(), 0), 0);
    CmicDmaOperResult const r = h.run(1, Host::requestOf(Sand::dmaRead(), kBusBase));
    EXPECT_TRUE(r == Sand::dmaHwNotPresent() || r == Sand::dmaTimedOut()) << r;
  }
  Ended const e = chip.waitEnd();
  EXPECT_EQ(e.exitCode, 1) << e.err;
  EXPECT_NE(e.err.find("the DMA memory " + dmaFile() + " shrank to 0 bytes"), std::string::npos)
      << e.err;
}

// A chipsim that dies mid-run leaves its host alive and never lets a stale end pass for a new
// one: the read after a start waits for the bus-order page only up to its patience and then
// reads 0xFFFFFFFF, as a gone device does; later reads do not wait at all and read the same; so
// every request ends with a final failure, none with a success. A host finds no device on a
// page that nobody keeps.
TEST_P(ChipSimTest, AKilledChipsimLeavesItsHostAliveAndEveryRequestEnds) {
  makeDmaFile();
  std::string const bytes = std::to_string(BusOrder::windowFileBytes(kind().windowBytes));
  ChipSimProcess chip(dir_, args());
  ASSERT_TRUE(chip.ready()) << chip.err();
  Host h(kind(), window(), dmaFile(), 0.2, 0.05);
  h.fill(kBusBase, 4);
  // A transfer that ended before the chipsim died leaves its "done" in the window.
  EXPECT_EQ(h.run(1, Host::requestOf(Sand::dmaWrite(), kBusBase)), Sand::dmaSucceeded());
  chip.kill();
  // The next requests must not read it as their own: their reads are not answered and read as
  // a device gone.
  EXPECT_EQ(h.run(2, Host::requestOf(Sand::dmaRead(), kBusBase + 0x4000)), Sand::dmaHwNotPresent());
  EXPECT_EQ(h.run(3, Host::requestOf(Sand::dmaWrite(), kBusBase)), Sand::dmaHwNotPresent());
  EXPECT_EQ(h.ordered->timeouts(), 1u);  // once silent, reads no longer wait
  EXPECT_GE(h.ordered->unanswered(), 2u);
  EXPECT_EQ(::unlink(window().c_str()), 0);  // SIGKILL left the window behind
  int const fd = ::open(window().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, std::stoll(bytes)), 0);
  ::close(fd);
  EXPECT_FALSE(BusOrder::keptIn(window(), kind().windowBytes));
  EXPECT_THROW(Host(kind(), window(), dmaFile(), 0.2), Zel::RangeException);
}

// A window the host made is used as it is: a longer file (a BAR larger than the registers) is
// neither truncated nor removed, and what lies past the registers and the bus-order page is
// left alone.
TEST_P(ChipSimTest, AnExistingWindowIsServedAsItIs) {
  makeDmaFile();
  U32 const bytes = BusOrder::windowFileBytes(kind().windowBytes) + 4096;
  {
    int const fd = ::open(window().c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    U32 const mark = 0x5A5A5A5A;
    ASSERT_EQ(::pwrite(fd, &mark, 4, BusOrder::windowFileBytes(kind().windowBytes)), 4);
    ::close(fd);
  }
  ChipSimProcess chip(dir_, args());
  ASSERT_TRUE(chip.ready()) << chip.err();
  {
    Host h(kind(), window(), dmaFile(), 5.0);
    h.fill(kBusBase, 3);
    EXPECT_EQ(h.run(1, Host::requestOf(Sand::dmaWrite(), kBusBase)), Sand::dmaSucceeded());
  }
  // One device per window: a second chipsim is refused and the first serves on.
  testing_support::ProcessRun const second = testing_support::runProcess([&] {
    std::vector<std::string> a{CMICDMA_CHIPSIM};
    for (std::string const& s : args()) a.push_back(s);
    return a;
  }());
  EXPECT_EQ(second.exitCode, 2);
  EXPECT_NE(second.err.find("is served by another process"), std::string::npos) << second.err;
  EXPECT_TRUE(BusOrder::keptIn(window(), kind().windowBytes));
  EXPECT_EQ(chip.stop().exitCode, 0);
  EXPECT_FALSE(BusOrder::keptIn(window(), kind().windowBytes));  // stopped: nobody keeps it
  struct stat st {};
  ASSERT_EQ(::stat(window().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, bytes);
  int const fd = ::open(window().c_str(), O_RDONLY);
  U32 mark = 0;
  EXPECT_EQ(::pread(fd, &mark, 4, BusOrder::windowFileBytes(kind().windowBytes)), 4);
  ::close(fd);
  EXPECT_EQ(mark, 0x5A5A5A5Au);
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipSimTest, ::testing::ValuesIn(kChipDrivers),
                         [](auto const& info) { return std::string(info.param->kind.title); });

// Refused runs: one line on stderr naming the option, exit status 2, and no file made or
// changed (the window is not created, an existing window and the DMA memory keep their bytes).
TEST(ChipSimRefusals, EachBadOptionIsOneLineAndTouchesNothing) {
  ScratchDir dir;
  std::string const dma = dir.file("dma");
  std::string const small = dir.file("small");
  std::string const fresh = dir.file("fresh");
  for (auto const& [path, size] : {std::pair{dma, 1u << 16}, std::pair{small, 64u}}) {
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    U32 const mark = 0xC0FFEE;
    ASSERT_EQ(::pwrite(fd, &mark, 4, 0), 4);
    ::close(fd);
  }
  ::mkdir(dir.file("folder").c_str(), 0700);
  ::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str());
  std::vector<std::string> const base{"--chip",       "fe1600", "--window",       fresh,
                                      "--dma-memory", dma,      "--dma-bus-base", "0x10000000"};
  auto with = [&](std::vector<std::string> const& replace, std::vector<std::string> more = {}) {
    std::vector<std::string> a{CMICDMA_CHIPSIM};
    for (std::size_t i = 0; i < base.size(); i += 2) {
      bool dropped = false;
      for (std::string const& r : replace) dropped = dropped || r == base[i];
      if (!dropped) a.insert(a.end(), {base[i], base[i + 1]});
    }
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  struct Refusal {
    std::vector<std::string> argv;
    char const* names;  // what the line must name
  };
  Refusal const refusals[] = {
      {with({"--chip"}), "--chip is required"},
      {with({"--dma-bus-base"}), "--dma-bus-base is required"},
      {with({"--chip"}, {"--chip", "fe9999"}), "--chip: unknown chip 'fe9999' (one of arad"},
      {with({}, {"--frobnicate"}), "unknown option '--frobnicate'"},
      {with({}, {"--chip", "arad"}), "--chip: given twice"},
      {with({"--dma-memory"}, {"--dma-memory", dir.file("missing")}), "must exist"},
      {with({"--dma-memory"}, {"--dma-memory", dir.file("folder")}), "is not a regular file"},
      {with({"--window"}, {"--window", small}),
       "holds 64 bytes, the fe1600 registers and the bus-order page need"},
      {with({"--window"}, {"--window", dir.file("folder")}), "is not a regular file"},
      {with({"--window"}, {"--window", dma}), "is the DMA memory file too"},
      {with({"--window"}, {"--window", dir.file("dangling")}), "a symbolic link to nothing"},
      {with({"--window"}, {"--window", dir.file("no/such/folder/w")}), "cannot create"},
      {with({"--dma-bus-base"}, {"--dma-bus-base", "0x100000000"}), "--dma-bus-base:"},
      {with({"--dma-bus-base"}, {"--dma-bus-base", "-1"}), "not a whole number"},
      {with({}, {"--dma-offset", "65536"}), "--dma-offset: 65536 is not inside"},
      {with({}, {"--dma-bytes", "65537"}), "pass the end of"},
      {with({"--dma-bus-base"}, {"--dma-bus-base", "0xFFFFF000", "--dma-bytes", "8192"}),
       "pass the end of the 32-bit bus"},
      {with({}, {"--fail-rate", "1.5"}), "--fail-rate: 1.5 is out of range"},
      {with({}, {"--stall-rate", "nan"}), "--stall-rate:"},
      {with({}, {"--latency-per-entry", "x"}), "--latency-per-entry: 'x' is not a number"},
      {with({}, {"--register-fault", "sometimes"}), "is not one of none, allOnes, reset"},
      {with({}, {"--poll-max", "0"}), "--poll-max:"},
      {with({}, {"--seed"}), "--seed: a value is missing"},
      {with({}, {"--json=yes"}), "--json takes no value"},
  };
  for (Refusal const& r : refusals) {
    SCOPED_TRACE(r.names);
    testing_support::ProcessRun const run = testing_support::runProcess(r.argv);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(r.names), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(::access(fresh.c_str(), F_OK), 0) << "the window was created";
    for (auto const& [path, size] : {std::pair{dma, 1 << 16}, std::pair{small, 64}}) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, size);
      int const fd = ::open(path.c_str(), O_RDONLY);
      U32 mark = 0;
      EXPECT_EQ(::pread(fd, &mark, 4, 0), 4);
      ::close(fd);
      EXPECT_EQ(mark, 0xC0FFEEu);
    }
  }
  // --help and --version answer on stdout and exit 0.
  testing_support::ProcessRun const help = testing_support::runProcess({CMICDMA_CHIPSIM, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--dma-bus-base ADDR"), std::string::npos);
  EXPECT_NE(help.out.find("arad, fe1600, fe3200"), std::string::npos);
  testing_support::ProcessRun const version =
      testing_support::runProcess({CMICDMA_CHIPSIM, "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("cmicdma-chipsim ", 0), 0u);
}

}  // namespace
}  // namespace Hardware::Sim::Test
