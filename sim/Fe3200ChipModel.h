// Hardware::Sim::Fe3200ChipModel: the two SBUS DMA channels of an FE3200's CMIC, seven registers
// each at the addresses of our FE3200 layout (platform/Fe3200Constants.h): the read channel (chip
// table to host memory) and the write channel (host memory to chip table). The result shows in
// the separate status register. How the model reads each register of a channel, by the layout's
// names (bits not named are not looked at):
//
//   register        field        meaning to the model
//   configuration   enabled      a write with enabled set, abort clear, starts the channel
//                   abort        a write with this bit set stops it
//                   mode         must be 0, else rejected
//                   (bit 31)     the model's own mark that it has taken the write; any host
//                                write clears it
//   request         plain beats  read channel: the words per entry (the HAM's second write
//                                leaves the plain count there)
//                   beats        write channel: the words per entry
//                                either way any other bit must be 0 and beats 0 is rejected
//                                (wrongBeatCount)
//   entry count                  entries; 0 ends at once, moving nothing
//   opcode          opcode       kReadOpcode on the read channel, kWriteOpcode on the write
//                                channel; else rejected (wrongOpcode)
//                   dport        the table block
//                   dlen         entry size modulo 128; the entry size is the one byte count
//                                with beats words (a partial last word allowed) and that
//                                remainder, or the start is rejected (wrongBeatCount)
//   SBUS address                 SBUS address of entry 0; entry i at address + i
//   host mem                     bus address of the host buffer; the buffer must lie in DMA
//                                memory, else rejected (hostMemWrErr on the read channel,
//                                hostMemRdErr on the write channel)
//   status                       written by the model: active and sbusDmaActive while running or
//                                stalled; done at the end, with error and the reason's bit for a
//                                rejected start, error alone for an injected failure or an abort
#pragma once

#include "sim/ChipModel.h"

namespace Hardware::Sim {

class Fe3200ChipModel final : public ChipModel {
 public:
  static constexpr U32 kWindowBytes = 0x32000;

  // Throws Zel::RangeException when the window file cannot be made or a setting is invalid.
  static Zel::Ptr<Fe3200ChipModel> Fe3200ChipModelIs(std::string const& windowPath,
                                                     Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                                                     ChipModelSettings const& settings = {});
  ~Fe3200ChipModel() override;

 private:
  Fe3200ChipModel(std::string const& windowPath, Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                  ChipModelSettings const& settings);

  Trigger trigger(U32 channel, bool busy) override;
  Programming programming(U32 channel) const override;
  void started(U32 channel) override;
  bool ended(U32 channel, bool error, U32 detailBits) override;
  void stopped(U32 channel, bool wasBusy) override;
  std::vector<U32> registerAddresses() const override;
};

}  // namespace Hardware::Sim
