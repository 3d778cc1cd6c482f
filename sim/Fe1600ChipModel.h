// Hardware::Sim::Fe1600ChipModel: the two fixed SBUS DMA register blocks of an FE1600's CMIC, at
// the addresses of our FE1600 layout (platform/Fe1600Constants.h): the read block (chip table to
// host memory) and the write block (host memory to chip table). The configuration register is
// both the start register and the status: the model adds done and error to the value the host
// wrote. How the model reads each register of a block, by the layout's names (a configuration bit
// the layout does not define must be 0, or the start is rejected):
//
//   register        field     meaning to the model
//   host mem                  bus address of the host buffer; the buffer (count x entry size
//                             bytes) must lie in DMA memory, else rejected
//   SBUS address              SBUS address of entry 0; entry i at address + i
//   count                     entries; 0 ends at once, moving nothing
//   configuration   enabled   a write of a value with enabled set and abort, done and error clear
//                             starts the block
//                             (while busy, that start word over another programming of the
//                             block is a new start: the abort and the new start fell between
//                             two of the device's looks)
//                   abort     a write with this bit set stops the block; the model then adds
//                             done and error
//                   done      added by the model at the end
//                   error     added with done: a rejected start, an injected failure, or an abort
//                   beats     entry size in 32-bit words (entry size = beats x 4 bytes); 0:
//                             rejected
// The table memory has one block (0): the FE1600 HAM names no block.
#pragma once

#include <array>

#include "platform/Fe1600Constants.h"
#include "sim/ChipModel.h"

namespace Hardware::Sim {

class Fe1600ChipModel final : public ChipModel {
 public:
  static constexpr U32 kWindowBytes = 0x1000;

  // Throws Zel::RangeException when the window file cannot be made or a setting is invalid.
  static Zel::Ptr<Fe1600ChipModel> Fe1600ChipModelIs(std::string const& windowPath,
                                                     Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                                                     ChipModelSettings const& settings = {});
  ~Fe1600ChipModel() override;

 private:
  Fe1600ChipModel(std::string const& windowPath, Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                  ChipModelSettings const& settings);

  Trigger trigger(U32 channel, bool busy) override;
  Programming programming(U32 channel) const override;
  void started(U32 channel) override;
  bool ended(U32 channel, bool error, U32 detailBits) override;
  void stopped(U32 channel, bool wasBusy) override;
  std::vector<U32> registerAddresses() const override;

  // The configuration value of each block's start, which the end must still find.
  std::array<U32, Sand::Fe1600Constants::kBlocks> startValue_{};
  // The programming each block's start was taken with: the same start word over another
  // programming is a start the device's looks did not see apart.
  std::array<Transfer, Sand::Fe1600Constants::kBlocks> startTransfer_{};
};

}  // namespace Hardware::Sim
