// The engine tests' common setting: the shared engine rig (EngineTestRig.h) over a scripted HAM,
// from virtual time kStart. Every engine trace line is captured, and Ravelog records go to a
// ring file that the test reads back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EngineTestRig.h"
#include "ScriptedChipHam.h"
#include "engine/CmicDmaSm.h"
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

// A trace sink that passes every line on and, at the first line that contains `text`, runs its
// hook once from inside that line.
struct LineHook : Zel::TraceSink {
  explicit LineHook(std::string_view t) : text(t) {}
  void install() {
    forward = Zel::traceSink();
    Zel::traceSinkIs(this);
  }
  void remove() { Zel::traceSinkIs(forward); }
  void line(Zel::TraceRecord const& record) override {
    forward->line(record);
    if (hook && record.text.find(text) != std::string_view::npos) {
      std::function<void()> const h = std::move(hook);
      hook = nullptr;
      h();
    }
  }
  std::string_view text;
  Zel::TraceSink* forward = nullptr;
  std::function<void()> hook;
};

class EngineTest : public ::testing::Test, public EngineTestRig<ScriptedChipHam> {
 protected:
  EngineTest() : EngineTestRig(kStart, ScriptedChipHam::ScriptedChipHamIs()) {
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

  // The engine made afresh, its lines captured from here on.
  void makeEngine() {
    EngineTestRig::makeEngine();
    capture.clear();
  }

  std::vector<std::string> lines() { return capture.lines("SandCmicDmaSm"); }

  // Texts of the Ravelog records written since the test started.
  std::vector<std::string> ravelogTexts() const {
    std::vector<std::string> out;
    for (auto const& r : Zel::ravelogRead(ravelogPath_)) out.push_back(r.text);
    return out;
  }

  // The ring log's file.
  std::string const& ravelogPath() const { return ravelogPath_; }

  Zel::TraceCapture capture;

 private:
  std::string ravelogPath_;
};

}  // namespace Hardware::Test
