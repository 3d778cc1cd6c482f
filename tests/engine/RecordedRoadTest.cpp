// What a client, a chip and the trace see of the engine's roads, line by line, as the record
// below has them: the engine's short cuts on its road (trace lines composed out of line, the
// config held instead of its key copied, the guard's saved action kept in place, the log's ring
// used in place) must not move, add or drop a trace line, a status or config notification, a
// clock arming or a register access. Each case drives one road on a real chip HAM over the
// benchmarks' register file, or on the scripted HAM for the faults a real chip cannot be made
// to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ChipRegisterFile.h"
#include "RoadRig.h"
#include "ScriptedChipHam.h"
#include "TestChipKinds.h"
#include "engine/CmicDmaSm.h"
#include "runtime/Clock.h"
#include "runtime/Trace.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestConfig;
using Sand::CmicDmaRequestKey;
using Sand::CmicDmaRequestStatus;
using Zel::U32;
using Lines = std::vector<std::string>;

// The engine's trace levels while a road runs.
char const* engineLevels = "SandCmicDmaSm=all";

// One engine over a HAM (set by the derived road before it makes the engine), under virtual
// time, with a journal of what the client, the chip and the traces see (the road fixture); the
// engine's clock arming is noted after each step.
template <class Ham>
struct Road : RoadRig<Ham> {
  using Rig = RoadRig<Ham>;
  using Rig::clock;
  using Rig::configDir;
  using Rig::engine;
  using Rig::ham;
  using Rig::journal;
  using Rig::loop;
  using Rig::makeEngine;
  using Rig::statusDir;
  using Rig::time;
  using Rig::timeMin;

  Road() : Rig(engineLevels) {}

  // A config under `key` with `request`, watched by its client from its creation on.
  Zel::Ptr<CmicDmaRequestConfig> add(CmicDmaRequestKey const& key, CmicDmaRequest const& request) {
    Zel::Ptr<CmicDmaRequestConfig> const config =
        CmicDmaRequestConfig::CmicDmaRequestConfigIs(key, request);
    configWatchers.push_back(std::make_unique<ConfigWatcher>(journal, config));
    configDir->requestConfigIs(config);
    clockNote();
    return config;
  }
  // A config under `key` that its client neither watches nor holds: the directory and the
  // engine hold it.
  void addUnheld(CmicDmaRequestKey const& key, CmicDmaRequest const& request) {
    configDir->requestConfigIs(key, request);
    clockNote();
  }
  void change(Zel::Ptr<CmicDmaRequestConfig> const& config, CmicDmaRequest const& request) {
    config->requestIs(request);
    clockNote();
  }
  // Moves time to the engine's wake-up, when it has one, and runs it.
  void wake() {
    if (Zel::Seconds const t = timeMin(); t != Zel::kNever) loop.advanceTo(t);
    clockNote();
  }
  void clockNote() {
    Zel::Seconds const t = timeMin();
    journal.add(t == Zel::kNever ? std::string("clock never") : textOf("clock ", t));
  }

  std::vector<std::unique_ptr<ConfigWatcher>> configWatchers;
};

// A read of `numEntries` 16-byte entries into buffer 0 or 1.
CmicDmaRequest requestOf(U32 numEntries, bool blocking, U32 buffer = 0) {
  return CmicDmaRequest(Sand::dmaRead(), 0x1000 + buffer * 0x100, Sand::CmicSbusAddr(0x10, 5),
                        numEntries, 16, blocking);
}

// On the FE1600 HAM over the kit's scripted register file, whose transfers are done at the
// first poll.
struct ChipRoad : Road<Sand::SandCmicDmaChipHam> {
  ChipRoad() : regs(new JournalRegisters(testChipKind("fe1600"), journal)) {
    ham = chipHamOf(testChipKind("fe1600"), regs);
    makeEngine();
  }
  Zel::Ptr<JournalRegisters> regs;
};

// On the scripted HAM.
struct ScriptedRoad : Road<ScriptedChipHam> {
  ScriptedRoad() {
    ham = ScriptedChipHam::ScriptedChipHamIs();
    makeEngine();
  }
};

// The engine's log and counts, as the journal's last lines.
template <class R>
void noteBook(R& road) {
  for (auto const& [t, entry] : road.engine->dmaCompletedLogMap())
    road.journal.add(
        textOf("log ", t, " ", entry.dmaRequest().dmaBufAddr(), " ", entry.dmaResult()));
  for (auto const& [result, count] : road.engine->dmaCompletedCountMap())
    road.journal.add(textOf("count ", result, " ", count));
}

CmicDmaRequestKey const keyA("a", 1);
CmicDmaRequestKey const keyB("b", 2);

Journal nonBlockingTwice() {
  ChipRoad road;
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false, 0));
  road.wake();
  road.time.advance(0.5);
  road.change(c, requestOf(1, false, 1));
  road.wake();
  noteBook(road);
  return road.journal;
}

Journal blocking() {
  ChipRoad road;
  road.add(keyA, requestOf(4, true));
  noteBook(road);
  return road.journal;
}

Journal twoQueued() {
  ChipRoad road;
  road.add(keyA, requestOf(1, false, 0));
  road.add(keyB, requestOf(2, false, 1));
  road.wake();
  road.wake();
  noteBook(road);
  return road.journal;
}

Journal timedOut() {
  ScriptedRoad road;
  road.ham->pollResultsIs({Sand::dmaInProgress()});
  road.add(keyA, requestOf(60000, false));
  for (int i = 0; i < 8 && road.timeMin() != Zel::kNever; ++i) road.wake();
  noteBook(road);
  return road.journal;
}

Journal hamRaisesAtStart() {
  ScriptedRoad road;
  road.ham->faultIs(ScriptedChipHam::Op::trigger, ScriptedChipHam::Fault::exception);
  road.add(keyA, requestOf(1, false));
  noteBook(road);
  return road.journal;
}

Journal sigbusAtPoll() {
  ScriptedRoad road;
  road.ham->faultIs(ScriptedChipHam::Op::poll, ScriptedChipHam::Fault::sigbus);
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false));
  road.wake();
  road.change(c, requestOf(1, false, 1));
  noteBook(road);
  return road.journal;
}

Journal refused() {
  ChipRoad road;
  road.add(keyA, requestOf(0, false));
  noteBook(road);
  return road.journal;
}

Journal withdrawnUnderWay() {
  ChipRoad road;
  road.add(keyA, requestOf(1, false));
  road.configDir->requestConfigDel(keyA);
  road.clockNote();
  noteBook(road);
  return road.journal;
}

// A full log: each completion evicts the oldest entry.
Journal logKeptFull() {
  ChipRoad road;
  road.engine->maxEventsInLogIs(2);
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false, 0));
  road.wake();
  for (U32 i = 1; i < 4; ++i) {
    road.time.advance(0.25);
    road.change(c, requestOf(1, false, i & 1));
    road.wake();
  }
  noteBook(road);
  return road.journal;
}

// A client that acts on its config's directory from inside a status notification of the
// start: `act` runs once, at the first startTime notification after it was armed.
class ActOnStartTime : public CmicDmaRequestStatus::NotifieeConst {
 public:
  ActOnStartTime(Zel::Ptr<CmicDmaRequestStatus> const& status, std::function<void()> act)
      : act_(std::move(act)) {
    notifierIs(status);
  }
  void onStartTime() override {
    if (!act_) return;
    std::function<void()> const act = std::move(act_);
    act_ = nullptr;
    act();
  }

 private:
  std::function<void()> act_;
};

// The client withdraws the request while its second version is being started.
Journal withdrawnInsideStart() {
  ChipRoad road;
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false, 0));
  road.wake();
  ActOnStartTime const client(road.statusDir->status(keyA),
                              [&] { road.configDir->requestConfigDel(keyA); });
  road.change(c, requestOf(1, false, 1));
  road.wake();
  noteBook(road);
  return road.journal;
}

// The client withdraws the request and puts another config under its key while the second
// version is being started.
Journal replacedInsideStart() {
  ChipRoad road;
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false, 0));
  road.wake();
  ActOnStartTime const client(road.statusDir->status(keyA), [&] {
    road.configDir->requestConfigDel(keyA);
    road.add(keyA, requestOf(2, false, 1));
  });
  road.change(c, requestOf(1, false, 1));
  for (int i = 0; i < 4 && road.timeMin() != Zel::kNever; ++i) road.wake();
  noteBook(road);
  return road.journal;
}

// What each road showed before the short cuts, line by line.
// The client withdraws a queued request that nobody else holds while the engine starts it: the
// start goes on with what it holds and ends there.
Journal unheldWithdrawnInsideStart() {
  ChipRoad road;
  road.add(keyA, requestOf(1, false, 0));
  road.addUnheld(keyB, requestOf(1, false, 1));
  road.statusDir->statusIs(keyB, 0);
  ActOnStartTime const client(road.statusDir->status(keyB),
                              [&] { road.configDir->requestConfigDel(keyB); });
  road.wake();
  road.wake();
  noteBook(road);
  return road.journal;
}

struct RoadCase {
  char const* name;
  Journal (*run)();
  char const* record;
  friend void PrintTo(RoadCase const& c, std::ostream* os) { *os << c.name; }
};
RoadCase const roadCases[] = {
    {"nonBlockingTwice", nonBlockingTwice, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1000 entry size 16 numEntries 1
write 424 10
write 420 1000
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
config a:1 request
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 2
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 2
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status exists with statusVersion 1
status a:1 statusVersion 2
status a:1 startTime 100.5000007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100.5000007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1100 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1100 entry size 16 numEntries 1
write 424 10
write 420 1100
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.5000014
clock 100.5000014
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 2
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
log 100.0000007 4096 dmaSucceeded
log 100.5000014 4352 dmaSucceeded
count dmaSucceeded 2
)"},
    {"blocking", blocking, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 4 entrySizeBytes 16 blocking 1} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 1 Entries 4 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 4 entrySizeBytes 16 blocking 1}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1000 entry size 16 numEntries 4
write 424 10
write 420 1000
write 428 4
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 4 entrySizeBytes 16 blocking 1} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 4 entrySizeBytes 16 blocking 1} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time inf
clock never
log 100 4096 dmaSucceeded
count dmaSucceeded 1
)"},
    {"twoQueued", twoQueued, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1000 entry size 16 numEntries 1
write 424 10
write 420 1000
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request b:2, 1 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request b:2
config b:2 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request b:2
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request b:2, 1 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests):1 requests outstanding. First Pending Request a:1
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 3 maybeTriggerNextDmaRequest(requests): status entity does not exist for request b:2
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 2 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir b:2
status b:2 startTime 100.0000007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request b:2 starting at 100.0000007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1100 SBUS Address 0x 10:5 Blocking 0 Entries 2 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key b:2 Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 2 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1100 entry size 16 numEntries 2
write 424 10
write 420 1100
write 428 2
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status b:2 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=b:2 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 1.4e-06 seconds. 
clock 100.0000021
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for b:2
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request b:2 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request b:2 result dmaSucceeded status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key b:2 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 2 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 2 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status b:2 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
log 100.0000007 4096 dmaSucceeded
log 100.0000021 4352 dmaSucceeded
count dmaSucceeded 2
)"},
    {"timedOut", timedOut, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 60000 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 60000 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 60000 entrySizeBytes 16 blocking 0}
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 0.042 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.042
clock 100.042
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaInProgress status version 1
clock 100.084
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaInProgress status version 1
clock 100.126
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaInProgress
SandCmicDmaSm 3 doProcessDmaResult(requests):DMA operation timed-out for {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 60000 entrySizeBytes 16 blocking 0}
SandCmicDmaSm 3 doAbortDma(requests):Aborting the DMA in progress for request a:1
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaTimedOut status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaTimedOut
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 60000 entrySizeBytes 16 blocking 0} complete with result dmaTimedOut
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 60000 entrySizeBytes 16 blocking 0} Result : dmaTimedOut
status a:1 result dmaTimedOut
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
log 100.126 4096 dmaTimedOut
count dmaTimedOut 1
)"},
    {"hamRaisesAtStart", hamRaisesAtStart, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaSm 3 doTriggerDma(requests): Request a:1 failed: the HAM raised: scripted HAM fault
status a:1 result dmaFailed
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaFailed
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaFailed
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaFailed
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaFailed
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time inf
clock never
log 100 4096 dmaFailed
count dmaFailed 1
)"},
    {"sigbusAtPoll", sigbusAtPoll, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
SandCmicDmaSm 3 handleSigbus(requests):Request a:1 failed. SIGBUS caught. 
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaHwNotPresent status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaHwNotPresent
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaHwNotPresent
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaHwNotPresent
status a:1 result dmaHwNotPresent
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
config a:1 request
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 2
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 2
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status exists with statusVersion 1
status a:1 statusVersion 2
status a:1 startTime 100.0000007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100.0000007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1100 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaSm 5 doTriggerDma(requests): DMA H/W not present when triggering request a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaHwNotPresent
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaHwNotPresent
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaHwNotPresent
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaHwNotPresent
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time inf
clock never
log 100.0000007 4352 dmaHwNotPresent
count dmaHwNotPresent 2
)"},
    {"refused", refused, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 0 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 0 Entry Size 16
SandCmicDmaSm 3 doProcessDmaRequest(requests): Request a:1 refused: numEntries is 0; estimate 0 seconds
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaFailed
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 0 entrySizeBytes 16 blocking 0} complete with result dmaFailed
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 0 entrySizeBytes 16 blocking 0} Result : dmaFailed
status a:1 result dmaFailed
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time inf
clock never
log 100 4096 dmaFailed
count dmaFailed 1
)"},
    {"withdrawnUnderWay", withdrawnUnderWay, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1000 entry size 16 numEntries 1
write 424 10
write 420 1000
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 1 requests pending
SandCmicDmaSm 8 handleDmaRequestConfig(requests): Config for Request a:1 does not exist anymore
SandCmicDmaSm 3 doAbortDma(requests):Aborting the DMA in progress for request a:1
SandCmicDmaChipHam 8 doAbortDma(fe1600):  Aborting pending DMA 
write 42c 2
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaAborted
SandCmicDmaSm 8 onDmaComplete(requests):config entity does not exist for request. a:1
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
statusDir a:1
clock never
)"},
    {"logKeptFull", logKeptFull, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1000 entry size 16 numEntries 1
write 424 10
write 420 1000
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
config a:1 request
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 2
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 2
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status exists with statusVersion 1
status a:1 statusVersion 2
status a:1 startTime 100.2500007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100.2500007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1100 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1100 entry size 16 numEntries 1
write 424 10
write 420 1100
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.2500014
clock 100.2500014
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 2
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
config a:1 request
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 3
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 3
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status exists with statusVersion 2
status a:1 statusVersion 3
status a:1 startTime 100.5000014
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100.5000014
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1000 entry size 16 numEntries 1
write 424 10
write 420 1000
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.5000021
clock 100.5000021
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 3
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
SandCmicDmaSm 9 doLogCompletedDma(requests):Deleting old event from log
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
config a:1 request
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 4
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 4
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status exists with statusVersion 3
status a:1 statusVersion 4
status a:1 startTime 100.7500021
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100.7500021
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1100 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1100 entry size 16 numEntries 1
write 424 10
write 420 1100
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.7500028
clock 100.7500028
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 4
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
SandCmicDmaSm 9 doLogCompletedDma(requests):Deleting old event from log
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
log 100.5000021 4096 dmaSucceeded
log 100.7500028 4352 dmaSucceeded
count dmaSucceeded 4
)"},
    {"withdrawnInsideStart", withdrawnInsideStart, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1000 entry size 16 numEntries 1
write 424 10
write 420 1000
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
config a:1 request
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 2
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 2
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status exists with statusVersion 1
status a:1 statusVersion 2
status a:1 startTime 100.0000007
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 1 requests pending
SandCmicDmaSm 8 handleDmaRequestConfig(requests): Config for Request a:1 does not exist anymore
SandCmicDmaSm 3 handleDmaRequestConfig(requests): Request a:1 withdrawn before its transfer started
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaAborted
SandCmicDmaSm 8 onDmaComplete(requests):config entity does not exist for request. a:1
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
statusDir a:1
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time inf
clock never
clock never
log 100.0000007 4096 dmaSucceeded
count dmaSucceeded 1
)"},
    {"replacedInsideStart", replacedInsideStart, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1000 entry size 16 numEntries 1
write 424 10
write 420 1000
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
config a:1 request
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 2
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 2
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status exists with statusVersion 1
status a:1 statusVersion 2
status a:1 startTime 100.0000007
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 1 requests pending
SandCmicDmaSm 8 handleDmaRequestConfig(requests): Config for Request a:1 does not exist anymore
SandCmicDmaSm 3 handleDmaRequestConfig(requests): Request a:1 withdrawn before its transfer started
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaAborted
SandCmicDmaSm 8 onDmaComplete(requests):config entity does not exist for request. a:1
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
statusDir a:1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 2 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100.0000007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100.0000007
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1100 SBUS Address 0x 10:5 Blocking 0 Entries 2 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 2 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1100 entry size 16 numEntries 2
write 424 10
write 420 1100
write 428 2
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 1.4e-06 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000021
clock 100.0000021
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000021
clock 100.0000021
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 2 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 2 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
log 100.0000007 4096 dmaSucceeded
log 100.0000021 4352 dmaSucceeded
count dmaSucceeded 2
)"},
    {"unheldWithdrawnInsideStart", unheldWithdrawnInsideStart, R"(
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
SandCmicDmaSm 1 handleInitialized(requests):
SandCmicDmaSm 1 handleInitialized init done.  dmaAccess=1
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request a:1
config a:1 configVersion 1
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request a:1
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request a:1, 0 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests): No pending DMA Requests. Enqueuing a:1
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status does not exist 
statusDir a:1
status a:1 startTime 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request a:1 starting at 100
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead DMA Address 0x1000 SBUS Address 0x 10:5 Blocking 0 Entries 1 Entry Size 16
SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}
SandCmicDmaChipHam 8 doTriggerDma(fe1600): dmaRead SBUS Address 0x10 DMA address 0x1000 entry size 16 numEntries 1
write 424 10
write 420 1000
write 428 1
write 42c 0
SandCmicDmaChipHam 8 doTriggerDmaRead Writing to 0x42c value 0x40001
write 42c 40001
status a:1 result dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Operation dmaRead Key=a:1 Result=dmaInProgress
SandCmicDmaSm 8 doProcessDmaRequest(requests): Non-blocking operation. Wake up in 7e-07 seconds. 
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request b:2, 1 requests pending
SandCmicDmaSm 8 handleDmaRequest(requests): DMA request b:2
SandCmicDmaSm 8 handleConfigVersion(requests): DMA request b:2
SandCmicDmaSm 8 handleDmaRequestChange(requests): DMA Request b:2, 1 requests pending
SandCmicDmaSm 8 handleDmaRequestChange(requests):1 requests outstanding. First Pending Request a:1
SandCmicDmaSm 9 handleDmaRequestChange(requests): Clock Time 100.0000007
clock 100.0000007
statusDir b:2
SandCmicDmaSm 8 handleClock(requests):Woke up by timer........ 
SandCmicDmaSm 8 doProcessDmaResult(requests):Processing DMA Result for a:1
SandCmicDmaSm 8 dmaOperResult(requests):
read 42c 40005
SandCmicDmaChipHam 8 dmaOperResult(fe1600):  Read from 0x42c value 0x40005
SandCmicDmaSm 8 doProcessDmaResult(requests):Request a:1 result dmaSucceeded
SandCmicDmaSm 8 doProcessDmaResult(requests):DMA Request a:1 result dmaSucceeded status version 1
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key a:1 Result dmaSucceeded
SandCmicDmaSm 8 onDmaComplete(requests):Request {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} complete with result dmaSucceeded
SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} Result : dmaSucceeded
status a:1 result dmaSucceeded
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Request b:2 configVersion 1 statusVersion 0 status result dmaNotStarted
SandCmicDmaSm 8 doProcessDmaRequest(requests): Procesing DMA Request {operation dmaRead dmaBufAddr 0x1100 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} configVersion 1
SandCmicDmaSm 3 doProcessDmaRequest(requests): Status exists with statusVersion 0
status b:2 statusVersion 1
status b:2 startTime 100.0000007
SandCmicDmaSm 8 handleDmaRequestConfig(requests): DMA Request b:2, 1 requests pending
SandCmicDmaSm 8 handleDmaRequestConfig(requests): Config for Request b:2 does not exist anymore
SandCmicDmaSm 3 handleDmaRequestConfig(requests): Request b:2 withdrawn before its transfer started
SandCmicDmaSm 8 onDmaComplete(requests):DMA Request Complete. Key b:2 Result dmaAborted
SandCmicDmaSm 8 onDmaComplete(requests):config entity does not exist for request. b:2
statusDir b:2
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): Triggering next DMA Request 
SandCmicDmaSm 8 maybeTriggerNextDmaRequest(requests): No more DMA Requests to process 
clock never
clock never
log 100.0000007 4096 dmaSucceeded
count dmaSucceeded 1
)"},
};

Lines linesOf(char const* record) {
  Lines out;
  std::istringstream is(record);
  for (std::string line; std::getline(is, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The first line where `seen` leaves `recorded`, with the lines around it.
std::string firstDifference(Lines const& recorded, Lines const& seen) {
  std::size_t i = 0;
  while (i < recorded.size() && i < seen.size() && recorded[i] == seen[i]) ++i;
  if (i == recorded.size() && i == seen.size()) return "";
  std::ostringstream os;
  os << "line " << i + 1 << " of " << recorded.size() << " recorded, " << seen.size() << " seen\n";
  for (std::size_t k = i > 2 ? i - 2 : 0; k < i; ++k) os << "  both:     " << recorded[k] << "\n";
  os << "  recorded: " << (i < recorded.size() ? recorded[i] : std::string("(end)")) << "\n";
  os << "  seen:     " << (i < seen.size() ? seen[i] : std::string("(end)")) << "\n";
  return os.str();
}

// The record without its trace lines.
Lines untraced(Lines const& lines) {
  Lines out;
  for (std::string const& l : lines)
    if (l.rfind("SandCmicDma", 0) != 0) out.push_back(l);
  return out;
}

class RecordedRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(RecordedRoad, ShowsWhatItShowedLineByLine) {
  Lines const seen = GetParam().run().lines;
  EXPECT_EQ(firstDifference(linesOf(GetParam().record), seen), "");
}

// Each of the engine's trace lines names where it was written: a source of the engine (a file
// or a header of its road's steps) and the member function that wrote it (not the lambda that
// composes it out of line).
TEST_P(RecordedRoad, EachEngineLineNamesTheFileAndFunctionThatWroteIt) {
  Journal const journal = GetParam().run();
  ASSERT_FALSE(journal.sites.empty());
  for (std::string const& site : journal.sites) {
    SCOPED_TRACE(site);
    std::string const file = site.substr(0, site.find(' '));
    std::string const function = site.substr(site.find(' ') + 1);
    EXPECT_NE(file.find("/engine/"), std::string::npos);
    EXPECT_TRUE(file.ends_with(".cpp") || file.ends_with(".h"));
    EXPECT_FALSE(function.empty());
    EXPECT_EQ(function.find("operator"), std::string::npos);
    EXPECT_EQ(function.find("lambda"), std::string::npos);
  }
}

// With the engine's levels off, the road composes no trace line of the engine's and shows the
// client and the chip the same, in the same order.
TEST_P(RecordedRoad, WithTheEnginesLevelsOffComposesNothingAndShowsTheRest) {
  engineLevels = "SandCmicDmaSm=none";
  Zel::U64 const composed = Zel::traceComposed();
  Lines const seen = GetParam().run().lines;
  Zel::U64 const composedByHam =
      static_cast<Zel::U64>(std::count_if(seen.begin(), seen.end(), [](std::string const& l) {
        return l.rfind("SandCmicDmaChipHam", 0) == 0;
      }));
  engineLevels = "SandCmicDmaSm=all";
  EXPECT_EQ(Zel::traceComposed() - composed, composedByHam);
  EXPECT_EQ(firstDifference(untraced(linesOf(GetParam().record)), untraced(seen)), "");
}

// Levels a client switches on from inside one of its notifications reach every line after it:
// the engine reads its levels again after each step that may reach a client. Each road runs
// once per client notification in its record, with the engine's levels off until that one.
TEST_P(RecordedRoad, LevelsSwitchedOnInsideANotificationShowEveryLineAfterIt) {
  auto const isClientLine = [](std::string const& l) {
    return l.rfind("status", 0) == 0 || l.rfind("config ", 0) == 0;
  };
  Lines const record = linesOf(GetParam().record);
  std::size_t const notifications =
      static_cast<std::size_t>(std::count_if(record.begin(), record.end(), isClientLine));
  ASSERT_GT(notifications, 0u);
  for (std::size_t at = 1; at <= notifications; ++at) {
    SCOPED_TRACE(at);
    engineLevels = "SandCmicDmaSm=none";
    std::size_t seen = 0;
    Journal::actOnLine = [&](std::string const& l) {
      if (isClientLine(l) && ++seen == at) Zel::traceConfigIs("SandCmicDmaSm=all");
    };
    Lines const lines = GetParam().run().lines;
    Journal::actOnLine = nullptr;
    engineLevels = "SandCmicDmaSm=all";
    // From the notification on, what the record shows.
    auto const after = [&](Lines const& ls) {
      std::size_t n = 0;
      auto const it = std::find_if(
          ls.begin(), ls.end(), [&](std::string const& l) { return isClientLine(l) && ++n == at; });
      return it == ls.end() ? Lines() : Lines(it + 1, ls.end());
    };
    EXPECT_EQ(firstDifference(after(record), after(lines)), "");
  }
}

// The road's steps called through their public forms (the generic interface calls them so)
// do what the road does with them: the start and the poll through the guard, the log's entry
// and count.
TEST(RoadStepsByName, DoWhatTheRoadDoes) {
  ScriptedRoad road;
  road.ham->pollResultsIs({Sand::dmaInProgress(), Sand::dmaSucceeded()});
  CmicDmaRequest const request = requestOf(1, false);
  std::size_t const from = road.journal.lines.size();
  EXPECT_EQ(road.engine->doTriggerDma(keyA, request), Sand::dmaInProgress());
  EXPECT_EQ(road.engine->dmaOperResult(keyA), Sand::dmaInProgress());
  EXPECT_EQ(road.engine->dmaOperResult(keyA), Sand::dmaSucceeded());
  road.engine->doLogCompletedDma(request, Sand::dmaSucceeded());
  EXPECT_EQ(Lines(road.journal.lines.begin() + static_cast<std::ptrdiff_t>(from),
                  road.journal.lines.end()),
            (Lines{
                "SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead "
                "dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}",
                "SandCmicDmaSm 8 dmaOperResult(requests):",
                "SandCmicDmaSm 8 dmaOperResult(requests):",
                "SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead "
                "dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} "
                "Result : dmaSucceeded",
            }));
  using Op = ScriptedChipHam::Op;
  EXPECT_EQ(road.ham->calls(), (std::vector<ScriptedChipHam::Call>{
                                   {Op::trigger, request}, {Op::poll, {}}, {Op::poll, {}}}));
  ASSERT_EQ(road.engine->dmaCompletedLogs(), 1u);
  EXPECT_EQ(road.engine->dmaCompletedLogMap().begin()->second,
            Sand::CmicDmaCompletedLog(Zel::now(), request, Sand::dmaSucceeded()));
  EXPECT_EQ(road.engine->dmaCompletedCount(Sand::dmaSucceeded()), 1u);
}

// A request the pending queue cannot take (its indexes edited so that the next one would meet the
// head) ends at once with dmaFailed at its config's version, said in a trace line, while the
// transfer under way goes on.
TEST(RoadStepsByName, ARequestTheQueueCannotTakeEndsAtOnce) {
  ScriptedRoad road;
  road.ham->pollResultsIs({Sand::dmaInProgress()});
  road.add(keyA, requestOf(1, false));
  Sand::PendingDmaRequestMetadata full = road.engine->pendingDmaRequestMetadata();
  full.nextIndex = full.firstIndex - 1;
  road.engine->pendingDmaRequestMetadataIs(full);
  std::size_t const from = road.journal.lines.size();
  road.add(keyB, requestOf(2, false, 1));
  Lines const seen(road.journal.lines.begin() + static_cast<std::ptrdiff_t>(from),
                   road.journal.lines.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      "SandCmicDmaSm 3 handleDmaRequestChange(requests): Request b:2 not queued: "
                      "linkqueue index space full"),
            seen.end());
  Zel::Ptr<CmicDmaRequestStatus> const status = road.statusDir->status(keyB);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->statusVersion(), 1u);
  EXPECT_EQ(status->result(), Sand::dmaFailed());
  EXPECT_EQ(road.engine->pendingDmaRequests(), 1u);
  EXPECT_EQ(road.statusDir->status(keyA)->result(), Sand::dmaInProgress());
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordedRoad, ::testing::ValuesIn(roadCases),
                         [](::testing::TestParamInfo<RoadCase> const& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Hardware::Test
