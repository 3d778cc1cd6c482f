// ChipKinds: what the agent knows of each chip kind it can simulate: how to make the chip's
// model and its HAM, and the limits of the chip's DMA programming.
//
// The agent names kinds as its `--chip` option does (arad, fe1600, fe3200). Everything
// chip-specific that the agent needs lives here, so that adding a kind is one entry.
#pragma once

#include <string>
#include <vector>

#include "chipham/SandCmicDmaChipHam.h"
#include "platform/DmaMemoryRegion.h"
#include "runtime/Ptr.h"
#include "sim/ChipModel.h"

namespace Agent {

struct ChipKind {
  std::string name;  // "arad"
  // Entry sizes the chip's registers can express: a multiple of 4 bytes up to this.
  Zel::U32 maxEntrySize;
  // The SBUS block a request names, and the block the model keeps the table under.
  Zel::U8 requestBlock;
  Zel::U32 tableBlock;
  Zel::Ptr<Hardware::Sim::ChipModel> (*model)(std::string const& windowPath,
                                              Zel::Ptr<Hardware::DmaMemoryRegion> const& dma,
                                              Hardware::Sim::ChipModelSettings const& settings);
  Zel::Ptr<Hardware::Sand::SandCmicDmaChipHam> (*ham)(Zel::Name const& name,
                                                      Zel::Ptr<Fru::HamImpl> const& hamImpl);
};

// The kind of that name, or nullptr.
ChipKind const* chipKind(std::string const& name);
std::vector<std::string> chipKindNames();

}  // namespace Agent
