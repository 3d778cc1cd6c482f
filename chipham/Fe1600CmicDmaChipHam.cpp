/*
 * Starts, polls and aborts table DMA on an FE1600 through two fixed register blocks, one for each
 * direction. doTriggerDma goes through doBeginTransfer, which picks the direction, and both
 * directions end in doStartBlock, which programs the block. The direction flagged there is what
 * dmaOperResult and doAbortDma later go by, so a transfer started straight through
 * doTriggerDmaRead or doTriggerDmaWrite is not flagged for them.
 */
#include "chipham/Fe1600CmicDmaChipHam.h"

#include <ios>

#include "chipham/ChipHamTrace.h"
#include "runtime/Assert.h"

namespace Hardware::Sand {

Fe1600CmicDmaChipHam::Fe1600CmicDmaChipHam(Zel::Name const& name,
                                           Zel::Ptr<Fru::HamImpl> const& hamImpl)
    : SandCmicDmaChipHam(name, hamImpl) {}

void Fe1600CmicDmaChipHam::doTriggerDma(CmicDmaRequest const& dmaRequest) {
  traceFeTriggerDma(name(), dmaRequest);
  // Must come before any register write: a buffer outside the DMA window throws here, while the
  // channel is still untouched.
  if (doBeginTransfer(dmaRequest, true)) {
    doTriggerDmaWrite(dmaRequest.sbusAddr(), dmaRequest.dmaBufAddr(), dmaRequest.entrySizeBytes(),
                      dmaRequest.numEntries());
  } else {
    doTriggerDmaRead(dmaRequest.sbusAddr(), dmaRequest.dmaBufAddr(), dmaRequest.entrySizeBytes(),
                     dmaRequest.numEntries());
  }
}

CmicDmaOperResult Fe1600CmicDmaChipHam::dmaOperResult() {
  // The configuration register reports the end too; a started one reads back at least its
  // enabled bit, so 0 is a reset.
  return doDecodeResultRegister(readBlock.cfg, writeBlock.cfg, "configuration register ",
                                " read back ", [](U32 word) {
                                  // The getters give the masked bit in place, done as 4 or 0, so
                                  // each is compared with 0 to get a bool.
                                  Fe1600CmicDmaCfgReg const cfg(word);
                                  return ResultBits{cfg.done() != 0, cfg.error() != 0};
                                });
}

void Fe1600CmicDmaChipHam::doAbortDma() {
  // abort set, enabled clear: the channel stops.
  doAbortFlaggedDirection(readBlock.cfg, writeBlock.cfg,
                          static_cast<U32>(Fe1600CmicDmaCfgReg::abortMask));
}

void Fe1600CmicDmaChipHam::doTriggerDmaRead(CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize,
                                            U32 numEntries) {
  doStartBlock(readBlock, "doTriggerDmaRead", sbusAddr, data, entrySize, numEntries);
}

void Fe1600CmicDmaChipHam::doTriggerDmaWrite(CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize,
                                             U32 numEntries) {
  doStartBlock(writeBlock, "doTriggerDmaWrite", sbusAddr, data, entrySize, numEntries);
}

void Fe1600CmicDmaChipHam::doStartBlock(Fe1600CmicDmaBlock const& block, char const* operation,
                                        CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize,
                                        U32 numEntries) {
  Fru::HamImpl& regs = *hamImpl();
  // Addresses and count go in first, because the channel runs as soon as enabled is written.
  regs.write32(block.sbusAddr, sbusAddr.address());
  regs.write32(block.hostMemAddr, data);
  regs.write32(block.entryCount, numEntries);
  regs.write32(block.cfg, 0);
  // Built from zero, not from a read-back, since the setters only add bits. An entry size of 16
  // gives 4 beats, and 10 gives 2.
  Fe1600CmicDmaCfgReg cfg;
  cfg.enabledIs(true);
  // Beats are whole 32-bit words; a partial word is dropped.
  cfg.beatsIs(static_cast<U8>(entrySize / 4));
  // Traced ahead of the write, so the value is logged even if that access faults.
  ZEL_TRACE(chipHamTrace(), 8,
            operation << " Writing to " << std::hex << std::showbase << block.cfg << " value "
                      << cfg.value());
  regs.write32(block.cfg, cfg.value());  // starts the transfer
}

Zel::Ptr<Fe1600CmicDmaChipHam> fe1600CmicDmaChipHamFactory(Zel::Name const& name,
                                                           Zel::Ptr<Fru::HamImpl> const& hamImpl) {
  return Zel::Ptr<Fe1600CmicDmaChipHam>(new Fe1600CmicDmaChipHam(name, hamImpl));
}

}  // namespace Hardware::Sand
