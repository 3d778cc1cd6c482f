// Hardware::Sim::AradChipModel: the SBUS DMA channels of an Arad's CMIC instances, at the
// addresses of platform/AradConstants.h (CMIC instances 0 to 3, channels 0 to 3 each). Any
// channel may carry either direction: the opcode says which. How the model reads each register
// of a channel (bits not named must be 0, or the start is rejected):
//
//   register      bits    meaning to the model
//   control       0       start: a write with this bit set (abort clear) starts the channel
//                 1       abort: a write with this bit set stops it; nothing more is copied
//                 31      the model's own mark that it has taken the write; any host write
//                         clears it, so a restart is seen even when 1 follows 1
//   opcode        31-26   7: read (table to host memory), 9: write; anything else: rejected
//                 25-20   dport: the table block
//                 13-7    dlen: entry size in bytes; 0: rejected
//                 3       dmaBit: must be set, else rejected
//   mem start     31-0    SBUS address of entry 0; entry i at address + i
//   count         31-0    entries; 0 ends at once, moving nothing
//   request       4-0     repWords: words per entry of a read, must be dlen / 4
//                 9-5     reqWords: words per entry of a write, must be dlen / 4; the other
//                         direction's field must be 0
//   host mem      31-0    bus address of the host buffer; the buffer (count x dlen bytes)
//                         must lie in DMA memory, else rejected
//   status        0       done, written by the model: 0 while running or stalled, 1 at the end
//                 1       error: a rejected start, an injected failure, or an abort
#pragma once

#include "sim/ChipModel.h"

namespace Hardware::Sim {

class AradChipModel final : public ChipModel {
 public:
  static constexpr U32 kCmics = 4;
  // Covers every register of every modelled CMIC instance.
  static constexpr U32 kWindowBytes = 0x00024000;

  // Throws Zel::RangeException when the window file cannot be made or a setting is invalid.
  static Zel::Ptr<AradChipModel> AradChipModelIs(std::string const& windowPath,
                                                 Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                                                 ChipModelSettings const& settings = {});
  ~AradChipModel() override;

 private:
  AradChipModel(std::string const& windowPath, Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                ChipModelSettings const& settings);

  Trigger trigger(U32 channel, bool busy) override;
  Programming programming(U32 channel) const override;
  void started(U32 channel) override;
  bool ended(U32 channel, bool error, U32 detailBits) override;
  void stopped(U32 channel, bool wasBusy) override;
  std::vector<U32> registerAddresses() const override;
};

}  // namespace Hardware::Sim
