// cmicdma-example: the DMA engine at work on a scripted chip, start to end, in one process.
//
// It builds a request directory, a status directory, a clock and a chip HAM whose transfers
// follow a script (how long each one runs and how it ends), creates the engine over them with
// cmicDmaSmFactory, submits a few requests, runs the activity loop under a virtual clock until
// nothing is pending, and prints the statuses, the result counts, the completed-transfer log,
// the Ravelog records and every trace line. The clock is virtual, so the output is the same on
// every run. Trace levels: all on for both facilities, unless ZEL_TRACE says otherwise.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "chipham/SandCmicDmaChipHam.h"
#include "engine/CmicDmaSm.h"
#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"
#include "platform/DmaMemory.h"
#include "platform/HamImpl.h"
#include "runtime/Clock.h"
#include "runtime/Ravelog.h"
#include "runtime/Trace.h"

namespace {

using namespace Hardware::Sand;
using Zel::Ptr;
using Zel::Seconds;
using Zel::U32;

// The scripted chip has no registers; the engine only asks whether it can be reached.
class NoRegisters : public Fru::HamImpl {
 public:
  void read32(U32, U32& value) override { value = 0; }
  void write32(U32, U32) override {}
};

// How the scripted chip runs the transfer of one host buffer.
struct Transfer {
  Seconds duration;         // from the start to the end of the transfer (kNever: never ends)
  CmicDmaOperResult final;  // what the chip reports at the end
};

// A chip HAM whose transfers take the scripted time on the virtual clock and end with the
// scripted result. It keeps the per-direction in-progress flags as every chip HAM does.
class ScriptedChipHam : public SandCmicDmaChipHam {
 public:
  ScriptedChipHam(Zel::Name const& name, std::map<U32, Transfer> script)
      : SandCmicDmaChipHam(name, Ptr<Fru::HamImpl>(new NoRegisters)), script_(std::move(script)) {}

  void doTriggerDma(CmicDmaRequest const& dmaRequest) override {
    doCheckDmaBufferRange(dmaRequest);  // refuses a buffer outside DMA memory
    auto const it = script_.find(dmaRequest.dmaBufAddr());
    current_ = it != script_.end() ? it->second : Transfer{0, dmaSucceeded()};
    startedAt_ = Zel::now();
    dmaOperationInProgressIs(dmaRequest.operation(), true);
  }

  CmicDmaOperResult dmaOperResult() override {
    ++polls_;
    if (Zel::now() - startedAt_ < current_.duration) return dmaInProgress();
    dmaOperationInProgressDelAll();
    return current_.final;
  }

  void doAbortDma() override {
    ++aborts_;
    dmaOperationInProgressDelAll();
  }

  int polls() const { return polls_; }
  int aborts() const { return aborts_; }

 private:
  std::map<U32, Transfer> script_;
  Transfer current_{0, dmaSucceeded()};
  Seconds startedAt_ = 0;
  int polls_ = 0;
  int aborts_ = 0;
};

constexpr U32 kDmaMemoryBase = 0x10000000;
constexpr U32 kDmaMemoryEnd = 0x10100000;

struct Submission {
  CmicDmaRequestKey key;
  CmicDmaRequest request;
  Transfer transfer;
  char const* what;
};

std::vector<Submission> submissions() {
  auto buf = [](U32 n) { return kDmaMemoryBase + n * 0x1000; };
  return {
      {{"client", 1},
       {dmaWrite(), buf(1), CmicSbusAddr(0x100, 3), 64, 8, false},
       {0.00005, dmaSucceeded()},
       "non-blocking write, done after 50 us"},
      {{"client", 2},
       {dmaRead(), buf(2), CmicSbusAddr(0x200, 3), 16, 16, true},
       {0, dmaSucceeded()},
       "blocking read, polled in place"},
      {{"client", 3},
       {dmaRead(), buf(3), CmicSbusAddr(0x300, 4), 8, 4, false},
       {0.00002, dmaFailed()},
       "non-blocking read that the chip ends with an error"},
      {{"client", 4},
       {dmaWrite(), buf(4), CmicSbusAddr(0x400, 4), 512, 8, false},
       {Zel::kNever, dmaSucceeded()},
       "non-blocking write that never ends: timed out and aborted"},
      {{"client", 5},
       {dmaWrite(), buf(5), CmicSbusAddr(0x500, 4), 0, 8, false},
       {0, dmaSucceeded()},
       "request without entries: refused"},
      {{"client", 6},
       {dmaRead(), kDmaMemoryEnd, CmicSbusAddr(0x600, 4), 4, 4, false},
       {0, dmaSucceeded()},
       "buffer outside DMA memory: refused by the HAM"},
  };
}

void usage(std::ostream& os) {
  os << "usage: cmicdma-example [--help]\n"
        "Runs the DMA engine over a scripted chip under a virtual clock and prints the\n"
        "statuses, result counts, completed-transfer log, Ravelog records and trace lines.\n"
        "Trace levels come from ZEL_TRACE (e.g. ZEL_TRACE='SandCmicDmaSm=0-3'); without it\n"
        "every level of both facilities is on. Ravelog records go to ZEL_RAVELOG's file\n"
        "when it is set, and to a temporary one otherwise.\n";
}

// The Ravelog ring of the run: the one ZEL_RAVELOG names (kept), or else a temporary file
// (removed at the end).
class RunRing {
 public:
  RunRing() {
    if (char const* env = std::getenv("ZEL_RAVELOG"); env != nullptr && *env) {
      path_ = env;
      keep_ = true;
    } else {
      char const* dir = std::getenv("TMPDIR");
      std::string templ =
          std::string(dir != nullptr && *dir ? dir : "/tmp") + "/cmicdma-ring-XXXXXX";
      int const fd = ::mkstemp(templ.data());
      if (fd < 0) return;
      ::close(fd);
      path_ = templ;
    }
    try {
      Zel::ravelogOpen(path_);
    } catch (Zel::RangeException const& e) {
      std::cerr << "cmicdma-example: no Ravelog ring: " << e.what() << "\n";
      drop();
    }
  }
  ~RunRing() {
    if (path_.empty()) return;
    Zel::ravelogClose();
    drop();
  }
  RunRing(RunRing const&) = delete;
  RunRing& operator=(RunRing const&) = delete;
  std::string const& path() const { return path_; }

 private:
  void drop() {
    if (!keep_) ::unlink(path_.c_str());
    path_.clear();
  }
  std::string path_;
  bool keep_ = false;
};

constexpr Seconds kStart = 1000.0;

// A time on the virtual clock as an offset from the start, to the microsecond's digits.
std::string sinceStart(Seconds t) {
  std::ostringstream os;
  os.precision(6);
  os << "t+" << t - kStart;
  return os.str();
}

int run() {
  std::cout.precision(12);  // times on the virtual clock, as the trace lines show them
  if (std::getenv("ZEL_TRACE") == nullptr) Zel::traceConfigIs("*=all");
  Zel::TraceCapture trace;
  RunRing ring;
  Zel::VirtualTime time(kStart);
  Hardware::dmaMemoryWindowIs(kDmaMemoryBase, kDmaMemoryEnd);

  std::vector<Submission> const work = submissions();
  std::map<U32, Transfer> script;
  for (Submission const& s : work) script[s.request.dmaBufAddr()] = s.transfer;

  Ptr<CmicDmaRequestConfigDir> const configDir =
      CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("exampleRequests");
  Ptr<CmicDmaRequestStatusDir> const statusDir =
      CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("exampleStatuses");
  Ptr<Zel::Clock> const clock = Zel::Clock::ClockIs("exampleClock");
  Ptr<ScriptedChipHam> const ham(new ScriptedChipHam("scriptedChip", script));
  Zel::ActivityLoop loop(clock);

  Ptr<CmicDmaSm> engine = cmicDmaSmFactory(configDir, statusDir, clock, ham);
  // A short time limit, so that the transfer that never ends times out after a few wake-ups
  // instead of the default 0.1 s worth of them.
  engine->dmaRequestTimeoutIs(0.002);
  std::cout << "Engine " << engine->name() << " on chip " << ham->name() << ", dmaRequestTimeout "
            << engine->dmaRequestTimeout() << " s, dmaOperationTimeEstimatePerEntry "
            << engine->dmaOperationTimeEstimatePerEntry() << " s\n";

  std::cout << "Submitting " << work.size() << " requests at t=" << Zel::now() << ":\n";
  for (Submission const& s : work) {
    std::cout << "  " << s.key << "  " << s.what << "\n";
    configDir->requestConfigIs(s.key, s.request);
  }

  // Work the queue off on the virtual clock: every wake-up of the engine, and nothing else.
  int wakeups = 0;
  while (engine->pendingDmaRequests() > 0 && clock->nextWakeup() != Zel::kNever &&
         wakeups < 100000) {
    wakeups += static_cast<int>(loop.advanceTo(clock->nextWakeup()));
  }
  std::cout << "Queue worked off at t=" << Zel::now() << " after " << wakeups << " clock wake-ups, "
            << ham->polls() << " polls and " << ham->aborts() << " abort(s); "
            << engine->pendingDmaRequests() << " request(s) left.\n\n";

  std::cout << "Statuses:\n";
  for (Submission const& s : work) {
    Ptr<CmicDmaRequestStatus> const status = statusDir->status(s.key);
    Ptr<CmicDmaRequestConfig> const config = configDir->requestConfig(s.key);
    std::cout << "  " << s.key << "  ";
    if (!status) {
      std::cout << "no status\n";
      continue;
    }
    std::cout << "result " << status->result() << "  statusVersion " << status->statusVersion()
              << " (configVersion " << (config ? config->configVersion() : 0) << ")  started "
              << sinceStart(status->startTime()) << "\n";
  }

  std::cout << "\nResult counts:\n";
  for (auto const& [result, count] : engine->dmaCompletedCountMap())
    std::cout << "  " << result << " " << count << "\n";

  // The log keys its entries by logTime: completions at the same instant of the virtual clock
  // keep only the last of them.
  std::cout << "\nCompleted-transfer log (" << engine->dmaCompletedLogs()
            << " entries, one per logTime):\n";
  for (auto const& [logTime, entry] : engine->dmaCompletedLogMap())
    std::cout << "  " << valueToStrep(entry) << "\n";

  // The engine goes first, so that its clean-up lines are part of the trace below.
  engine = nullptr;

  if (!ring.path().empty()) {
    std::cout << "\nRavelog records:\n";
    for (Zel::RavelogRecord const& r : Zel::ravelogRead(ring.path()))
      std::cout << "  #" << r.seq << " " << sinceStart(r.time) << "  " << r.text << "\n";
  }

  std::cout << "\nTrace (facility level: text):\n";
  for (Zel::TraceCapture::Line const& line : trace.records())
    std::cout << "  " << line.facility << " " << line.level << ": " << line.text << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view const arg(argv[i]);
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    }
    std::cerr << "cmicdma-example: unknown argument '" << arg << "'\n";
    usage(std::cerr);
    return 2;
  }
  try {
    return run();
  } catch (Zel::Exception const& e) {
    std::cerr << "cmicdma-example: " << e.what() << "\n";
  } catch (std::exception const& e) {
    std::cerr << "cmicdma-example: " << e.what() << "\n";
  }
  return 1;
}
