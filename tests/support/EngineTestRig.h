// EngineTestRig: the setting every engine test builds: virtual time from a given start, a clock
// run by an activity loop, a request directory "requests", a status directory "statuses", a
// HAM (a double or a real chip HAM, of type Ham) and the engine over them, with the helpers the
// tests share: add a config, read a status or its result, list the pending keys, wake the
// engine at its clock's time.
//
// The rig makes no engine by itself: its owner sets `ham` (given at construction, or made once
// what it needs is there) and calls makeEngine() where its setting wants the engine made. The
// engine goes first when the rig goes. A fixture derives from the rig or holds it; the members
// are public, as a fixture's own would be.
#pragma once

#include <utility>
#include <vector>

#include "engine/CmicDmaSm.h"
#include "runtime/Clock.h"

namespace Hardware::Test {

template <class Ham = Sand::SandCmicDmaChipHam>
class EngineTestRig {
 public:
  static constexpr Zel::Seconds kStart = 100.0;

  explicit EngineTestRig(Zel::Seconds start = kStart, Zel::Ptr<Ham> chipHam = nullptr)
      : time(start), ham(std::move(chipHam)) {}
  ~EngineTestRig() { engine = nullptr; }
  EngineTestRig(EngineTestRig const&) = delete;
  EngineTestRig& operator=(EngineTestRig const&) = delete;

  // The engine over the directories, the clock and `ham` as they are now.
  void makeEngine() { engine = Sand::cmicDmaSmFactory(configDir, statusDir, clock, ham); }

  // Adds a config under `key` with `request`; the engine takes it in at once.
  Zel::Ptr<Sand::CmicDmaRequestConfig> add(Sand::CmicDmaRequestKey const& key,
                                           Sand::CmicDmaRequest const& request) {
    return configDir->requestConfigIs(key, request);
  }
  Zel::Ptr<Sand::CmicDmaRequestConfig> add(char const* name, Zel::U32 id,
                                           Sand::CmicDmaRequest const& request) {
    return add(Sand::CmicDmaRequestKey(name, id), request);
  }

  Zel::Ptr<Sand::CmicDmaRequestStatus> status(Sand::CmicDmaRequestKey const& key) const {
    return statusDir->status(key);
  }
  Zel::Ptr<Sand::CmicDmaRequestStatus> status(char const* name, Zel::U32 id) const {
    return status(Sand::CmicDmaRequestKey(name, id));
  }
  // The key's result, dmaNotStarted while it has no status.
  Sand::CmicDmaOperResult result(Sand::CmicDmaRequestKey const& key) const {
    Zel::Ptr<Sand::CmicDmaRequestStatus> const s = status(key);
    return s ? s->result() : Sand::dmaNotStarted();
  }
  Sand::CmicDmaOperResult result(char const* name, Zel::U32 id) const {
    return result(Sand::CmicDmaRequestKey(name, id));
  }

  // The pending queue, head first.
  std::vector<Sand::CmicDmaRequestKey> pendingKeys() const {
    std::vector<Sand::CmicDmaRequestKey> out;
    for (auto it = engine->pendingDmaRequestIterator(); !it.atEnd(); ++it) out.push_back(*it);
    return out;
  }

  // The engine's next wake-up on its clock (Zel::kNever: none).
  Zel::Seconds timeMin() const { return engine->zelClock()->timeMin(); }
  // Moves the clock to the engine's wake-up, when it has one.
  void wake() {
    Zel::Seconds const t = timeMin();
    if (t != Zel::kNever) loop.advanceTo(t);
  }
  // Lets `step` of time pass, at most `steps` times, while `key` is in progress; its result.
  Sand::CmicDmaOperResult runWhileInProgress(Sand::CmicDmaRequestKey const& key, int steps,
                                             Zel::Seconds step) {
    for (int i = 0; i < steps && result(key) == Sand::dmaInProgress(); ++i) loop.advanceBy(step);
    return result(key);
  }

  Zel::VirtualTime time;
  Zel::Ptr<Zel::Clock> clock = Zel::Clock::ClockIs("clock");
  Zel::ActivityLoop loop{clock};
  Zel::Ptr<Sand::CmicDmaRequestConfigDir> configDir =
      Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
  Zel::Ptr<Sand::CmicDmaRequestStatusDir> statusDir =
      Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statuses");
  Zel::Ptr<Ham> ham;
  Zel::Ptr<Sand::CmicDmaSm> engine;
};

}  // namespace Hardware::Test
