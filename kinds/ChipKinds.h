// ChipKinds: the chip kinds this project can run, each said once: its name, the factory of its
// HAM, the maker of its register-level model with the size of its register window, the entry
// sizes its registers can express, and the table block its model files a request's entries
// under. The agent (--chip), the tests, the reliability suite and the benchmarks take their chips
// from here, so bringing up a chip adds one entry (docs/new-chip.md). The limits are derived from
// the chips' register layouts in platform/.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chipham/SandCmicDmaChipHam.h"
#include "platform/DmaMemoryRegion.h"
#include "platform/HamImpl.h"
#include "runtime/Ptr.h"
#include "sim/ChipModel.h"

namespace Hardware::Kinds {

struct ChipKind {
  char const* name;   // as --chip names it: "arad"
  char const* title;  // as reports and test names show it: "Arad"
  // The register window its model maps, in bytes.
  Zel::U32 windowBytes;
  // Entry sizes its registers can express: a multiple of 4 bytes up to this.
  Zel::U32 maxEntrySize;
  // The SBUS block the agent's requests name, and the block the model files their entries under.
  Zel::U8 requestBlock;
  Zel::U32 tableBlock;
  // The block the model files the entries of a request naming `requestBlock` under.
  Zel::U32 (*tableBlockOf)(Zel::U8 requestBlock);
  // Registers the host programs and the chip never changes (each channel's host buffer
  // address): once the host has written a value there other than 0 and all ones, reading 0 or
  // all ones back means the device is gone. The device mode's presence watch reads them.
  std::span<Zel::U32 const> heldRegisters;
  Zel::Ptr<Sim::ChipModel> (*model)(std::string const& windowPath,
                                    Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                                    Sim::ChipModelSettings const& settings);
  Zel::Ptr<Sand::SandCmicDmaChipHam> (*ham)(Zel::Name const& name,
                                            Zel::Ptr<Fru::HamImpl> const& hamImpl);
};

// Every kind, in a fixed order: arad, fe1600, fe3200.
std::span<ChipKind const> chipKinds();
// The kind of that name, or nullptr.
ChipKind const* chipKind(std::string_view name);
std::vector<std::string> chipKindNames();

}  // namespace Hardware::Kinds
