// The engine tests' common setting: an engine over a request directory "requests", a status
// directory, a clock run by an activity loop under virtual time, and a scripted HAM. Every
// engine trace line is captured, and Ravelog records go to a ring file that the test reads back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ScriptedChipHam.h"
#include "engine/CmicDmaSm.h"
#include "runtime/Clock.h"
#include "runtime/Ravelog.h"
#include "runtime/Trace.h"

namespace Hardware::Test {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestKey;
using Sand::CmicDmaSm;
using Op = ScriptedChipHam::Op;
using Fault = ScriptedChipHam::Fault;

// A read of 8-byte entries into host memory at 0x1000 from SBUS address 0x10 of block 5.
inline CmicDmaRequest dmaRequestOf(Zel::U32 numEntries, bool blocking = false,
                                   Zel::U32 dmaBufAddr = 0x1000) {
  return CmicDmaRequest(Sand::dmaRead(), dmaBufAddr, Sand::CmicSbusAddr(0x10, 5), numEntries, 8,
                        blocking);
}

class EngineTest : public ::testing::Test {
 protected:
  static constexpr Zel::Seconds kStart = 100.0;

  EngineTest() {
    Zel::traceConfigIs("SandCmicDmaSm=all");
    ravelogPath_ = ::testing::TempDir() + "engine-ravelog-" + std::to_string(::getpid());
    Zel::ravelogOpen(ravelogPath_, 1 << 18);
  }

  ~EngineTest() override {
    engine = nullptr;
    Zel::ravelogClose();
    ::unlink(ravelogPath_.c_str());
    Zel::traceConfigIs("SandCmicDmaSm=0");
  }

  void SetUp() override { makeEngine(); }

  void makeEngine() {
    engine = Sand::cmicDmaSmFactory(configDir, statusDir, clock, ham);
    capture.clear();
  }

  // Adds a config under ("name", id) with `request`; the engine takes it in at once.
  Zel::Ptr<Sand::CmicDmaRequestConfig> add(char const* name, Zel::U32 id,
                                           CmicDmaRequest const& request) {
    return configDir->requestConfigIs(CmicDmaRequestKey(name, id), request);
  }

  Zel::Ptr<Sand::CmicDmaRequestStatus> status(char const* name, Zel::U32 id) const {
    return statusDir->status(CmicDmaRequestKey(name, id));
  }
  CmicDmaOperResult result(char const* name, Zel::U32 id) const {
    auto s = status(name, id);
    return s ? s->result() : Sand::dmaNotStarted();
  }

  std::vector<std::string> lines() { return capture.lines("SandCmicDmaSm"); }
  Zel::Seconds timeMin() const { return engine->zelClock()->timeMin(); }

  // Texts of the Ravelog records written since the test started.
  std::vector<std::string> ravelogTexts() const {
    std::vector<std::string> out;
    for (auto const& r : Zel::ravelogRead(ravelogPath_)) out.push_back(r.text);
    return out;
  }

  std::vector<CmicDmaRequestKey> pendingKeys() const {
    std::vector<CmicDmaRequestKey> out;
    for (auto it = engine->pendingDmaRequestIterator(); !it.atEnd(); ++it) out.push_back(*it);
    return out;
  }

  Zel::VirtualTime time{kStart};
  Zel::Ptr<Zel::Clock> clock = Zel::Clock::ClockIs("clock");
  Zel::ActivityLoop loop{clock};
  Zel::Ptr<Sand::CmicDmaRequestConfigDir> configDir =
      Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
  Zel::Ptr<Sand::CmicDmaRequestStatusDir> statusDir =
      Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statuses");
  Zel::Ptr<ScriptedChipHam> ham = ScriptedChipHam::ScriptedChipHamIs();
  Zel::TraceCapture capture;
  Zel::Ptr<CmicDmaSm> engine;

 private:
  std::string ravelogPath_;
};

}  // namespace Hardware::Test
