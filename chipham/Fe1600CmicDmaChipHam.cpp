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
  if (doBeginTransfer(dmaRequest, true)) {
    doTriggerDmaWrite(dmaRequest.sbusAddr(), dmaRequest.dmaBufAddr(), dmaRequest.entrySizeBytes(),
                      dmaRequest.numEntries());
  } else {
    doTriggerDmaRead(dmaRequest.sbusAddr(), dmaRequest.dmaBufAddr(), dmaRequest.entrySizeBytes(),
                     dmaRequest.numEntries());
  }
}

CmicDmaOperResult Fe1600CmicDmaChipHam::dmaOperResult() {
  U32 cfgAddr = 0;
  if (dmaOperationInProgress(dmaRead())) {
    ZEL_ASSERT_MSG(!dmaOperationInProgress(dmaWrite()), "!dmaOperationInProgress( dmaWrite() )");
    cfgAddr = readBlock.cfg;
  } else if (dmaOperationInProgress(dmaWrite())) {
    cfgAddr = writeBlock.cfg;
  } else {
    ZEL_ASSERT_MSG(false, "dmaOperResult invoked without triggering any DMA ?");
  }
  U32 data = 0;
  hamImpl()->read32(cfgAddr, data);
  ZEL_TRACE(chipHamTrace(), 8,
            "dmaOperResult(" << name() << "): "
                             << " Read from " << std::hex << std::showbase << cfgAddr << " value "
                             << data);
  if (data == 0xFFFFFFFF) {
    doClearDirectionsInProgress();
    return dmaHwNotPresent();
  }
  if (data == 0) {
    // A started channel reads back at least its enabled bit; 0 means the register was
    // cleared under the transfer (a reset). Its data cannot be trusted, so the transfer fails.
    ZEL_TRACE(chipHamTrace(), 3,
              "dmaOperResult(" << name() << "): "
                               << "configuration register " << std::hex << std::showbase << cfgAddr
                               << " read back " << data
                               << " after a start: the channel was reset, the DMA failed");
    doClearDirectionsInProgress();
    return dmaFailed();
  }
  Fe1600CmicDmaCfgReg const cfg(data);
  if (!cfg.done()) return dmaInProgress();
  doClearDirectionsInProgress();
  return cfg.error() ? dmaFailed() : dmaSucceeded();
}

void Fe1600CmicDmaChipHam::doAbortDma() {
  ZEL_ASSERT_MSG(dmaOperationInProgress(dmaWrite()) || dmaOperationInProgress(dmaRead()),
                 "dmaOperationInProgress( dmaWrite() ) || dmaOperationInProgress( dmaRead() )");
  U32 cfgAddr = writeBlock.cfg;
  if (dmaOperationInProgress(dmaRead())) {
    ZEL_ASSERT_MSG(!dmaOperationInProgress(dmaWrite()), "!dmaOperationInProgress( dmaWrite() )");
    cfgAddr = readBlock.cfg;
  }
  doClearDirectionsInProgress();
  ZEL_TRACE(chipHamTrace(), 8,
            "doAbortDma(" << name() << "): "
                          << " Aborting pending DMA ");
  // abort set, enabled clear: the channel stops.
  hamImpl()->write32(cfgAddr, static_cast<U32>(Fe1600CmicDmaCfgReg::abortMask));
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
  regs.write32(block.sbusAddr, sbusAddr.address());
  regs.write32(block.hostMemAddr, data);
  regs.write32(block.entryCount, numEntries);
  regs.write32(block.cfg, 0);
  Fe1600CmicDmaCfgReg cfg;
  cfg.enabledIs(true);
  // Beats are whole 32-bit words; a partial word is dropped.
  cfg.beatsIs(static_cast<U8>(entrySize / 4));
  ZEL_TRACE(chipHamTrace(), 8,
            operation << " Writing to " << std::hex << std::showbase << block.cfg << " value "
                      << cfg.value());
  regs.write32(block.cfg, cfg.value());  // starts the transfer
}

void Fe1600CmicDmaChipHam::doClearDirectionsInProgress() {
  dmaOperationInProgressIs(dmaRead(), false);
  dmaOperationInProgressIs(dmaWrite(), false);
}

Zel::String8 Fe1600CmicDmaChipHam::attributeString(Zel::U32 attributeId) const {
  switch (attributeId) {
    case 0x202:
      return "doTriggerDmaRead";
    case 0x203:
      return "doTriggerDmaWrite";
    default:
      return SandCmicDmaChipHam::attributeString(attributeId);
  }
}

Zel::Ptr<Fe1600CmicDmaChipHam> fe1600CmicDmaChipHamFactory(Zel::Name const& name,
                                                           Zel::Ptr<Fru::HamImpl> const& hamImpl) {
  return Zel::Ptr<Fe1600CmicDmaChipHam>(new Fe1600CmicDmaChipHam(name, hamImpl));
}

}  // namespace Hardware::Sand
