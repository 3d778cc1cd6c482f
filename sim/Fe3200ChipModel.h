// Hardware::Sim::Fe3200ChipModel: the two SBUS DMA channels of an FE3200's CMIC, the read
// channel (0x31600-0x3161C: chip table to host memory) and the write channel (0x31650-0x3166C:
// host memory to chip table), seven registers each. The result shows in the separate status
// register. How the model reads each register of a channel (bits not named are not looked at):
//
//   register      read     write    bits    meaning to the model
//   configuration 0x31600  0x31650  0       enabled: a write with enabled set, abort clear,
//                                           starts the channel
//                                   1       abort: a write with this bit set stops it
//                                   3-2     mode: must be 0, else rejected
//                                   31      the model's own mark that it has taken the write;
//                                           any host write clears it
//   request       0x31604  0x31654  7-0     read channel: beats, the words per entry (the HAM's
//                                           second write leaves the plain count there)
//                                   12-5    write channel: beats; other bits must be 0
//                                           either way; beats 0: rejected (wrongBeatCount)
//   entry count   0x31608  0x31658  31-0    entries; 0 ends at once, moving nothing
//   opcode        0x3160C  0x3165C  31-26   7 on the read channel, 9 on the write channel;
//                                           else rejected (wrongOpcode)
//                                   25-19   dport: the table block
//                                   13-7    dlen: entry size modulo 128; the entry size is
//                                           the one byte count with beats words (a partial
//                                           last word allowed) and that remainder, or the
//                                           start is rejected (wrongBeatCount)
//   SBUS address  0x31610  0x31660  31-0    SBUS address of entry 0; entry i at address + i
//   host mem      0x31614  0x31664  31-0    bus address of the host buffer; the buffer must lie
//                                           in DMA memory, else rejected (hostMemWrErr on the
//                                           read channel, hostMemRdErr on the write channel)
//   status        0x3161C  0x3166C          written by the model: active and sbusDmaActive
//                                           (0x1800) while running or stalled; done (bit 0) at
//                                           the end, with error (bit 1) and the reason's bit for
//                                           a rejected start, error alone for an injected
//                                           failure or an abort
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
