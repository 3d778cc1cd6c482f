// Fault sweeps: every chip model behind its real HAM, the real register window and the engine.
// For one request of each kind (read or write, blocking or not) on each chip, a fault is put on
// the 1st, 2nd, ... register access made for that request, until the request completes without
// reaching the faulted access; each fault kind (a genuine SIGBUS, a bus that reads all ones, a
// bus that reads zero) is swept once as a one-shot fault and once as a persistent one.
//
// A faulted read returns the fault's value without reaching the device; a faulted write
// reaches it with the fault's value in place of the HAM's (a bus stuck at ones or at zero); a
// SIGBUS fault touches a truncated mapping, so the bus error is the kernel's own.
//
// The scene: a warm-up read W, then the request A under test, then a write B and a read C
// queued behind it. After each run: A has a final status; B and C are served (moving the right
// bytes) after a one-shot fault, end dmaHwNotPresent after a SIGBUS, and end as the persistent
// fault dictates otherwise; the SIGBUS action is the process's own again; and after the fault
// ends and the engine is initialised again, a read and a write both succeed. Each run is a
// child process, so that a run that stops the process is reported with its case and the
// sweep goes on. Each register access takes 100 us of virtual time, as real accesses take
// time, so that a blocking poll loop reaches its time limit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ChipHamTesting.h"
#include "EngineTestRig.h"
#include "ReliabilitySupport.h"
#include "SimChips.h"
#include "chipham/DmaWindowTesting.h"
#include "engine/CmicDmaSm.h"
#include "kinds/ChipKinds.h"
#include "platform/DmaMemoryRegion.h"
#include "platform/MmioHamImpl.h"
#include "runtime/Trace.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestKey;
using Zel::U32;
using Zel::U8;

constexpr U32 kBusBase = 0x10000000;
constexpr U32 kMemoryBytes = 1u << 20;
constexpr U32 kEntries = 16;
constexpr U32 kEntryBytes = 8;
constexpr unsigned kMaxAccesses = 400;

struct RequestKind {
  char const* name;
  bool read;
  bool blocking;
};
RequestKind const kKinds[] = {
    {"read", true, false},
    {"write", false, false},
    {"blocking read", true, true},
    {"blocking write", false, true},
};

struct SweepCase {
  Kinds::ChipKind const* chip;
  RequestKind const* kind;
  FaultKind fault;
  bool persistent;
  unsigned at;
  std::string describe() const {
    std::ostringstream os;
    os << chip->title << ' ' << kind->name << ", " << (persistent ? "persistent " : "one-shot ")
       << kFaultNames[static_cast<int>(fault)] << " at access " << at;
    return os.str();
  }
};

struct Outcome {
  bool injected = false;
  CmicDmaOperResult a = Sand::dmaNotStarted();
  std::vector<std::string> failures;
  // The run got through the re-initialisation phase (a child stopped in it did not).
  bool reinitialised = false;
  // A moved exactly its entries (whatever its result said).
  bool aMoved = false;
};

U8 patternByte(U32 seed, U32 entry, U32 byte) {
  return static_cast<U8>(seed * 131u + entry * 17u + byte * 3u + 1u);
}

bool finalResult(CmicDmaOperResult r) {
  return r != Sand::dmaNotStarted() && r != Sand::dmaInProgress();
}

// Arms the fault when A's status appears (just before A's first register access) and stops
// counting accesses when A's final result is written.
class ArmOnStart : public Sand::CmicDmaRequestStatusDir::NotifieeConst {
 public:
  ArmOnStart(Zel::Ptr<Sand::CmicDmaRequestStatusDir> const& dir, CmicDmaRequestKey key,
             FaultInjectingHamImpl& faults, SweepCase const& c)
      : dir_(dir), key_(std::move(key)), faults_(faults), case_(c) {
    notifierIs(dir);
  }
  void onStatus(CmicDmaRequestKey const& key) override {
    if (key != key_ || end_) return;
    Zel::Ptr<Sand::CmicDmaRequestStatus> const s = dir_->status(key);
    if (!s) return;
    faults_.armAt(case_.at, case_.fault, case_.persistent);
    end_ = Zel::Ptr<EndOnFinal>(new EndOnFinal(s, faults_));
  }

 private:
  class EndOnFinal : public Sand::CmicDmaRequestStatus::NotifieeConst {
   public:
    EndOnFinal(Zel::Ptr<Sand::CmicDmaRequestStatus> const& s, FaultInjectingHamImpl& faults)
        : faults_(faults) {
      notifierIs(s);
    }
    void onResult() override {
      if (finalResult(notifier()->result())) faults_.countingEnd();
    }

   private:
    FaultInjectingHamImpl& faults_;
  };

  Zel::Ptr<Sand::CmicDmaRequestStatusDir> dir_;
  CmicDmaRequestKey key_;
  FaultInjectingHamImpl& faults_;
  SweepCase const& case_;
  Zel::Ptr<EndOnFinal> end_;
};

// One run of the scene for `c`, in this process.
class SweepRun : EngineTestRig<> {
 public:
  SweepRun(SweepCase const& c, std::string const& windowPath) : EngineTestRig(10.0), c_(c) {
    memory_ = DmaMemoryRegion::DmaMemoryRegionIs({"", kBusBase, kMemoryBytes});
    Sand::udmaRangeCacheClear();
    model_ = c.chip->model(windowPath, memory_, {});
    mmio_ = Fru::MmioHamImpl::MmioHamImplIs(model_->windowPath(), model_->windowBytes());
    model_->attachTo(*mmio_);
    faults_ = Zel::Ptr<FaultInjectingHamImpl>(new FaultInjectingHamImpl(mmio_, time));
    ham = c.chip->ham(Zel::Name("chip"), faults_);
    makeEngine();
  }
  ~SweepRun() {
    engine = nullptr;
    ham = nullptr;  // before the device it reaches
    Sand::udmaRangeCacheClear();
  }

  // Runs the scene; `afterFaultPhase` gets the outcome so far before re-initialisation.
  template <class F>
  Outcome run(F const& afterFaultPhase) {
    Outcome o;
    fillTable(0x100, 1);
    fillTable(0x200, 2);
    fillTable(0x400, 4);
    fillTable(0x500, 5);
    fillHost(hostOf(2), 12);
    fillHost(hostOf(3), 13);
    fillHost(hostOf(6), 16);
    ArmOnStart arm(statusDir, key(2), *faults_, c_);
    submit(1, true, false, 0x100);                       // W
    submit(2, c_.kind->read, c_.kind->blocking, 0x200);  // A
    submit(3, false, false, 0x300);                      // B
    submit(4, true, false, 0x400);                       // C
    settle();
    o.injected = faults_->injected();
    o.a = result(2);
    o.aMoved = moved(2, c_.kind->read, 0x200);
    bool const sigbus = o.injected && c_.fault == FaultKind::sigbus;
    auto fail = [&](std::string const& what) { o.failures.push_back(what); };
    auto expectResult = [&](U32 id, char const* name, CmicDmaOperResult want) {
      if (result(id) != want) {
        std::ostringstream os;
        os << name << " ended " << result(id) << ", not " << want;
        fail(os.str());
      }
    };
    if (!finalResult(o.a) || status(2)->statusVersion() != 1) fail("A has no final status");
    expectResult(1, "W", Sand::dmaSucceeded());
    if (!o.injected) {
      expectResult(2, "A", Sand::dmaSucceeded());
      if (!o.aMoved) fail("A moved the wrong bytes");
    }
    if (sigbus) {
      if (engine->dmaHwPresent()) fail("the hardware still counts as present after SIGBUS");
      if (o.a != Sand::dmaHwNotPresent() && o.a != Sand::dmaTimedOut())
        fail("A ended " + name(o.a) + " after SIGBUS");
      expectResult(3, "B", Sand::dmaHwNotPresent());
      expectResult(4, "C", Sand::dmaHwNotPresent());
    } else if (!o.injected || !c_.persistent) {
      expectResult(3, "B", Sand::dmaSucceeded());
      expectResult(4, "C", Sand::dmaSucceeded());
      if (!moved(3, false, 0x300)) fail("B moved the wrong bytes");
      if (!moved(4, true, 0x400)) fail("C moved the wrong bytes");
    } else if (c_.fault == FaultKind::allOnes) {
      expectResult(3, "B", Sand::dmaHwNotPresent());
      expectResult(4, "C", Sand::dmaHwNotPresent());
    } else {
      for (U32 id : {3u, 4u})
        if (result(id) != Sand::dmaFailed() && result(id) != Sand::dmaTimedOut())
          fail((id == 3 ? "B ended " : "C ended ") + name(result(id)) + " under a zero bus");
    }
    if (!SentinelSigbusScope::inForce()) fail("the SIGBUS action is not the process's own");
    if (ham->dmaOperationInProgress(Sand::dmaRead()) &&
        ham->dmaOperationInProgress(Sand::dmaWrite()))
      fail("the HAM has both directions in progress");

    afterFaultPhase(o);
    o.failures.clear();
    // The fault ends; after re-initialisation a read and a write both work.
    faults_->faultEnd();
    engine->handleInitialized();
    submit(5, true, false, 0x500);
    submit(6, false, false, 0x600);
    settle();
    expectResult(5, "the read after re-initialisation", Sand::dmaSucceeded());
    expectResult(6, "the write after re-initialisation", Sand::dmaSucceeded());
    if (!moved(5, true, 0x500) || !moved(6, false, 0x600))
      fail("a request after re-initialisation moved the wrong bytes");
    if (!SentinelSigbusScope::inForce()) fail("the SIGBUS action is not the process's own");
    o.reinitialised = true;
    return o;
  }

 private:
  static CmicDmaRequestKey key(U32 id) { return CmicDmaRequestKey("sweep", id); }
  static U32 hostOf(U32 id) { return kBusBase + id * 0x1000; }
  // Where the chip's model files the entries of block kBlockId.
  U32 tableBlock() const { return c_.chip->tableBlockOf(kBlockId); }
  static std::string name(CmicDmaOperResult r) {
    char const* n = Sand::cmicDmaOperResultName(r);
    return n != nullptr ? n : "?";
  }

  void submit(U32 id, bool read, bool blocking, U32 sbus) {
    add(key(id),
        CmicDmaRequest(read ? Sand::dmaRead() : Sand::dmaWrite(), hostOf(id),
                       Sand::CmicSbusAddr(sbus, kBlockId), kEntries, kEntryBytes, blocking));
  }
  // Runs the clock until nothing is pending (at most 5 s of virtual time).
  void settle() {
    for (int i = 0; i < 500 && engine->pendingDmaRequests() != 0; ++i) loop.advanceBy(0.01);
  }
  Zel::Ptr<Sand::CmicDmaRequestStatus> status(U32 id) const {
    return EngineTestRig::status(key(id));
  }
  CmicDmaOperResult result(U32 id) const { return EngineTestRig::result(key(id)); }

  void fillTable(U32 sbus, U32 seed) {
    for (U32 i = 0; i < kEntries; ++i) {
      std::vector<U8> e(kEntryBytes);
      for (U32 b = 0; b < kEntryBytes; ++b) e[b] = patternByte(seed, i, b);
      model_->tableEntryIs(tableBlock(), sbus + i, e);
    }
  }
  void fillHost(U32 bus, U32 seed) {
    U8* p = memory_->bytesAt(bus, kEntries * kEntryBytes);
    for (U32 i = 0; i < kEntries; ++i)
      for (U32 b = 0; b < kEntryBytes; ++b) p[i * kEntryBytes + b] = patternByte(seed, i, b);
  }
  // Request `id` moved its entries: a read the table's pattern into its buffer, a write its
  // buffer's pattern (seed 10 + id) into the table.
  bool moved(U32 id, bool read, U32 sbus) const {
    U8 const* host = memory_->bytesAt(hostOf(id), kEntries * kEntryBytes);
    for (U32 i = 0; i < kEntries; ++i) {
      std::vector<U8> const entry = model_->tableEntry(tableBlock(), sbus + i);
      for (U32 b = 0; b < kEntryBytes; ++b) {
        U8 const want = read ? patternByte(sbus >> 8, i, b) : patternByte(10 + id, i, b);
        U8 const got = read ? host[i * kEntryBytes + b] : (b < entry.size() ? entry[b] : 0);
        if (got != want) return false;
      }
    }
    return true;
  }

  SweepCase const& c_;
  Zel::Ptr<DmaMemoryRegion> memory_;
  Zel::Ptr<Sim::ChipModel> model_;
  Zel::Ptr<Fru::MmioHamImpl> mmio_;
  Zel::Ptr<FaultInjectingHamImpl> faults_;
};

// Runs `c` in a child process. A child that does not finish normally becomes a failure that
// names how it stopped and the last lines it wrote to stderr.
Outcome runIsolated(SweepCase const& c, std::string const& folder, unsigned number) {
  std::string const window = folder + "/window-" + std::to_string(number);
  std::string const errors = folder + "/stderr-" + std::to_string(number);
  int out[2];
  if (::pipe(out) != 0) return Outcome{false, Sand::dmaNotStarted(), {"pipe failed"}};
  std::fflush(nullptr);
  pid_t const pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::FILE* const err = std::freopen(errors.c_str(), "w", stderr);
    (void)err;
    // Each phase's outcome goes out as soon as it is known: "phase injected result moved", then one
    // line per failure.
    auto send = [fd = out[1]](char const* phase, Outcome const& o) {
      std::ostringstream text;
      text << phase << ' ' << o.injected << ' ' << static_cast<U32>(o.a) << ' ' << o.aMoved << '\n';
      for (std::string const& f : o.failures) text << f << '\n';
      std::string const s = text.str();
      if (::write(fd, s.data(), s.size()) != static_cast<ssize_t>(s.size())) ::_exit(3);
    };
    {
      SweepRun run(c, window);
      Outcome const o = run.run([&](Outcome const& first) { send("fault", first); });
      send("reinit", o);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::error_code ignored;
  std::filesystem::remove(window, ignored);
  Outcome o;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string phase;
    U32 a = 0;
    if (line.rfind("fault ", 0) == 0 && words >> phase >> o.injected >> a >> o.aMoved) {
      o.a = static_cast<CmicDmaOperResult>(a);
    } else if (line.rfind("reinit ", 0) == 0) {
      o.reinitialised = true;  // the failures that follow are of the second phase
    } else {
      o.failures.push_back((o.reinitialised ? "after re-initialisation: " : "") + line);
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream errorsIn(errors);
    std::string line, last;
    while (std::getline(errorsIn, line))
      if (!line.empty()) last = line;
    std::string const how = WIFSIGNALED(status)
                                ? "stopped by signal " + std::to_string(WTERMSIG(status))
                                : "exited with " + std::to_string(WEXITSTATUS(status));
    if (text.empty()) o.injected = true;  // stopped before the fault phase ended: go on
    o.failures.push_back(
        std::string(text.empty() ? "in the fault phase" : "after re-initialisation") +
        ", the process was " + how + (last.empty() ? "" : ": " + last));
  }
  std::filesystem::remove(errors, ignored);
  return o;
}

class FaultSweepTest : public ::testing::Test {
 protected:
  FaultSweepTest() {
    Zel::traceConfigIs("SandCmicDmaSm=none SandCmicDmaChipHam=none");
    std::string pattern =
        (std::filesystem::temp_directory_path() / "cmicdma-sweep-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  ~FaultSweepTest() override {
    Zel::traceConfigIs("SandCmicDmaSm=0 SandCmicDmaChipHam=0");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    pulledCardPage();  // made here, off the faulting path
  }

  std::string folder_;
  SentinelSigbusScope sentinel_;
};

TEST_F(FaultSweepTest, EveryRegisterAccessOfEveryRequestKindSurvivesEachFault) {
  unsigned runs = 0, faults = 0, failures = 0, wrongBytes = 0, number = 0;
  std::map<std::string, unsigned> aResults;
  for (Kinds::ChipKind const& chip : Kinds::chipKinds()) {
    for (RequestKind const& kind : kKinds) {
      for (FaultKind fault : {FaultKind::sigbus, FaultKind::allOnes, FaultKind::zero}) {
        for (bool persistent : {false, true}) {
          for (unsigned at = 1; at <= kMaxAccesses; ++at) {
            SweepCase const c{&chip, &kind, fault, persistent, at};
            Outcome const o = runIsolated(c, folder_, number++);
            ++runs;
            faults += o.injected;
            // The HAMs never read back what they programmed, so a garbled register write can
            // end as dmaSucceeded with the wrong bytes; counted, not failed.
            wrongBytes += o.injected && o.a == Sand::dmaSucceeded() && !o.aMoved;
            char const* n = Sand::cmicDmaOperResultName(o.a);
            if (o.injected) ++aResults[n != nullptr ? n : "?"];
            for (std::string const& f : o.failures) {
              ++failures;
              ADD_FAILURE() << c.describe() << ": " << f;
            }
            if (!o.injected) break;  // A completed before reaching access `at`
            EXPECT_LT(at, kMaxAccesses) << c.describe() << ": the request never completed";
          }
        }
      }
    }
  }
  std::ostringstream summary;
  summary << "fault sweep: " << runs << " runs, " << faults << " faults injected, " << failures
          << " failures; the faulted request ended:";
  for (auto const& [r, n] : aResults) summary << ' ' << r << ' ' << n;
  summary << "; " << wrongBytes << " of the dmaSucceeded moved the wrong bytes";
  std::cout << summary.str() << '\n';
  RecordProperty("figures", summary.str());
}

// A SIGBUS that cuts off a write's start leaves nothing behind: after re-initialisation the
// first request of the other direction is served (a stale in-progress flag of the HAM would
// stop the process here with "!dmaOperationInProgress( dmaWrite() )").
TEST_F(FaultSweepTest, AfterASigbusAtAStartReinitialisationServesTheOtherDirection) {
  unsigned number = 0;
  for (Kinds::ChipKind const& chip : Kinds::chipKinds()) {
    SweepCase const c{&chip, &kKinds[1], FaultKind::sigbus, false, 1};
    Outcome const o = runIsolated(c, folder_, number++);
    EXPECT_TRUE(o.injected) << c.describe();
    EXPECT_TRUE(o.reinitialised) << c.describe();
    for (std::string const& f : o.failures) ADD_FAILURE() << c.describe() << ": " << f;
  }
}

}  // namespace
}  // namespace Hardware::Test
