// SimulatedSystem: the live system the agent runs, put together as a host agent on a switch
// puts its own together. One clock and activity loop (the process's one activity thread), one
// DMA memory region sliced per chip, and per chip: a chip model with its register window file
// in a private temporary folder, the register access over that window, the HAM made by the
// chip's factory, the request and status directories and the engine made by cmicDmaSmFactory.
//
// Construction throws (Zel::RangeException or std::runtime_error, with the reason and the file
// it concerns) when a resource cannot be made; everything made so far is released and the
// folder removed. Destruction stops the models, drops the engines (which clean up) and removes
// the window files and their folder (agent/TempFolder.h: $TMPDIR/cmicdma-agent.XXXXXX).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/TempFolder.h"
#include "agent/WorkloadClient.h"
#include "engine/CmicDmaSm.h"
#include "kinds/ChipKinds.h"
#include "platform/DmaMemoryRegion.h"
#include "platform/MmioHamImpl.h"
#include "runtime/Clock.h"
#include "sim/ChipModel.h"

namespace Agent {

using Hardware::Kinds::ChipKind;
using Hardware::Kinds::chipKind;

struct SimulatedChip {
  std::string name;  // "fe1600-0"
  ChipKind const* kind = nullptr;
  Zel::Ptr<Hardware::Sim::ChipModel> model;
  Zel::Ptr<Fru::MmioHamImpl> mmio;
  Zel::Ptr<Hardware::Sand::SandCmicDmaChipHam> ham;
  Zel::Ptr<Hardware::Sand::CmicDmaRequestConfigDir> configDir;
  Zel::Ptr<Hardware::Sand::CmicDmaRequestStatusDir> statusDir;
  Zel::Ptr<Hardware::Sand::CmicDmaSm> engine;
  DmaSlice dma;
  bool pulled = false;

  // The SBUS address of table entry `entry` and a look at the model's table, for the client.
  TableAccess tableAccess() const;
  // Pulls the card: the model's device thread stops and its window file is truncated, so the
  // engine's next register access raises a genuine SIGBUS.
  void doPull();
};

class SimulatedSystem {
 public:
  struct ChipSpec {
    std::string name;
    std::string kind;
  };
  struct Settings {
    std::vector<ChipSpec> chips;
    std::size_t dmaBytesPerChip = 1 << 20;
    Hardware::Sim::ChipModelSettings model;
    bool deviceThreads = true;
    // The engines' expected time per entry and time limit.
    double estimatePerEntry = 0.0000007;
    double requestTimeout = 0.1;
  };

  explicit SimulatedSystem(Settings const& settings);
  ~SimulatedSystem();
  SimulatedSystem(SimulatedSystem const&) = delete;
  SimulatedSystem& operator=(SimulatedSystem const&) = delete;

  Zel::Ptr<Zel::Clock> const& clock() const { return clock_; }
  Zel::ActivityLoop& loop() { return loop_; }
  Zel::Ptr<Hardware::DmaMemoryRegion> const& dmaMemory() const { return dma_; }
  std::vector<std::unique_ptr<SimulatedChip>> const& chips() const { return chips_; }
  SimulatedChip* chip(std::string const& name) const;  // nullptr when there is none
  // The folder of the window files ("" once released).
  std::string folder() const { return folder_ ? folder_->path() : std::string(); }

 private:
  void release();

  Zel::Ptr<Zel::Clock> clock_;
  Zel::ActivityLoop loop_;
  std::unique_ptr<TempFolder> folder_;
  Zel::Ptr<Hardware::DmaMemoryRegion> dma_;
  std::vector<std::unique_ptr<SimulatedChip>> chips_;
};

}  // namespace Agent
