#include "chipham/Fe3200CmicDmaChipHam.h"

#include <ios>

#include "chipham/ChipHamTrace.h"
#include "runtime/Assert.h"

namespace Hardware::Sand {

namespace {

// The SBUS opcodes of the two directions and the constant destination port.
constexpr U8 kReadOpcode = 7;
constexpr U8 kWriteOpcode = 9;
constexpr U8 kDport = 20;

// The entry size in 32-bit words, a partial word counting as a whole one, cut to 8 bits.
U8 beatsOf(U32 entrySize) {
  return static_cast<U8>((U64{entrySize} + 3) / 4);
}

U32 opcodeValue(U8 opcode, U32 entrySize) {
  Fe3200CmicDmaOpcodeReg reg;
  reg.opcodeIs(opcode);
  reg.dportIs(kDport);
  reg.dlenIs(static_cast<U8>(entrySize & 0x7F));
  return reg.value();
}

}  // namespace

Fe3200CmicDmaChipHam::Fe3200CmicDmaChipHam(Zel::Name const& name,
                                           Zel::Ptr<Fru::HamImpl> const& hamImpl)
    : SandCmicDmaChipHam(name, hamImpl) {}

void Fe3200CmicDmaChipHam::doTriggerDma(CmicDmaRequest const& dmaRequest) {
  traceFeTriggerDma(name(), dmaRequest);
  if (doBeginTransfer(dmaRequest, true)) {
    doTriggerDmaWrite(dmaRequest.sbusAddr(), dmaRequest.dmaBufAddr(), dmaRequest.entrySizeBytes(),
                      dmaRequest.numEntries());
  } else {
    doTriggerDmaRead(dmaRequest.sbusAddr(), dmaRequest.dmaBufAddr(), dmaRequest.entrySizeBytes(),
                     dmaRequest.numEntries());
  }
}

CmicDmaOperResult Fe3200CmicDmaChipHam::dmaOperResult() {
  U32 statusAddr = 0;
  if (dmaOperationInProgress(dmaRead())) {
    ZEL_ASSERT_MSG(!dmaOperationInProgress(dmaWrite()), "!dmaOperationInProgress( dmaWrite() )");
    statusAddr = readChannelRegs.status;
  } else if (dmaOperationInProgress(dmaWrite())) {
    statusAddr = writeChannelRegs.status;
  } else {
    ZEL_ASSERT_MSG(false, "dmaOperResult invoked without triggering any DMA ?");
  }
  U32 data = 0;
  hamImpl()->read32(statusAddr, data);
  ZEL_TRACE(chipHamTrace(), 8,
            "dmaOperResult(" << name() << "): "
                             << " Read from " << std::hex << std::showbase << statusAddr
                             << " value " << data);
  if (data == 0xFFFFFFFF) {
    doClearDirectionsInProgress();
    return dmaHwNotPresent();
  }
  if (data == 0) {
    // A started channel never reads 0 (it is at least active or done); 0 means the channel
    // was reset under the transfer. Its data cannot be trusted, so the transfer fails.
    ZEL_TRACE(chipHamTrace(), 3,
              "dmaOperResult(" << name() << "): "
                               << "status register " << std::hex << std::showbase << statusAddr
                               << " read " << data
                               << " after a start: the channel was reset, the DMA failed");
    doClearDirectionsInProgress();
    return dmaFailed();
  }
  Fe3200CmicDmaStatusReg const status(data);
  if (!status.done()) return dmaInProgress();
  doClearDirectionsInProgress();
  return status.error() ? dmaFailed() : dmaSucceeded();
}

void Fe3200CmicDmaChipHam::doAbortDma() {
  ZEL_ASSERT_MSG(dmaOperationInProgress(dmaWrite()) || dmaOperationInProgress(dmaRead()),
                 "dmaOperationInProgress( dmaWrite() ) || dmaOperationInProgress( dmaRead() )");
  U32 cfgAddr = writeChannelRegs.cfg;
  if (dmaOperationInProgress(dmaRead())) {
    ZEL_ASSERT_MSG(!dmaOperationInProgress(dmaWrite()), "!dmaOperationInProgress( dmaWrite() )");
    cfgAddr = readChannelRegs.cfg;
  }
  doClearDirectionsInProgress();
  ZEL_TRACE(chipHamTrace(), 8,
            "doAbortDma(" << name() << "): "
                          << " Aborting pending DMA ");
  Fe3200CmicDmaCfgReg cfg;
  cfg.abortIs(true);  // abort set, enabled clear: the channel stops
  hamImpl()->write32(cfgAddr, cfg.value());
}

void Fe3200CmicDmaChipHam::doTriggerDmaRead(CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize,
                                            U32 numEntries) {
  Fe3200CmicDmaChannel const& ch = readChannelRegs;
  Fru::HamImpl& regs = *hamImpl();
  U8 const beats = beatsOf(entrySize);
  Fe3200CmicDmaCfgReg cfg;  // enabled, mode and abort all clear
  Fe3200CmicDmaReqReg req;
  req.beatsIs(beats);

  regs.write32(ch.cfg, cfg.value());
  regs.write32(ch.sbusAddr, sbusAddr.address());
  regs.write32(ch.hostMemAddr, data);
  regs.write32(ch.entryCount, numEntries);
  regs.write32(ch.req, req.value());
  // The chip's read sequence writes the request register twice; the second write, the plain
  // word count, is what the register keeps.
  regs.write32(ch.req, beats);
  regs.write32(ch.opcode, opcodeValue(kReadOpcode, entrySize));
  regs.write32(ch.cfg, 0);
  cfg.enabledIs(true);
  ZEL_TRACE(chipHamTrace(), 8,
            "doTriggerDmaRead"
                << " Writing to " << std::hex << std::showbase << ch.cfg << " value "
                << cfg.value());
  regs.write32(ch.cfg, cfg.value());  // starts the transfer
}

void Fe3200CmicDmaChipHam::doTriggerDmaWrite(CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize,
                                             U32 numEntries) {
  Fe3200CmicDmaChannel const& ch = writeChannelRegs;
  Fru::HamImpl& regs = *hamImpl();
  auto const trace =
      [](U32 address, U32 value) {
        ZEL_TRACE(chipHamTrace(), 8,
                  "doTriggerDmaWrite"
                      << " Writing to " << std::hex << std::showbase << address << " value "
                      << value);
      };
  Fe3200CmicDmaCfgReg cfg;  // enabled, mode and abort all clear
  Fe3200CmicDmaReqReg req;
  req.beatsIs(beatsOf(entrySize));
  U32 const opcode = opcodeValue(kWriteOpcode, entrySize);

  regs.write32(ch.cfg, cfg.value());
  regs.write32(ch.sbusAddr, sbusAddr.address());
  trace(ch.sbusAddr, sbusAddr.address());
  regs.write32(ch.hostMemAddr, data);
  trace(ch.hostMemAddr, data);
  regs.write32(ch.entryCount, numEntries);
  trace(ch.entryCount, numEntries);
  regs.write32(ch.cfg, 0);
  regs.write32(ch.req, req.value());
  cfg.enabledIs(true);
  trace(ch.cfg, cfg.value());
  regs.write32(ch.opcode, opcode);
  trace(ch.opcode, opcode);
  regs.write32(ch.cfg, cfg.value());  // starts the transfer
  trace(ch.cfg, cfg.value());
}

void Fe3200CmicDmaChipHam::doClearDirectionsInProgress() {
  dmaOperationInProgressIs(dmaRead(), false);
  dmaOperationInProgressIs(dmaWrite(), false);
}

Zel::String8 Fe3200CmicDmaChipHam::attributeString(Zel::U32 attributeId) const {
  switch (attributeId) {
    case 0x202:
      return "doTriggerDmaRead";
    case 0x203:
      return "doTriggerDmaWrite";
    default:
      return SandCmicDmaChipHam::attributeString(attributeId);
  }
}

Zel::Ptr<Fe3200CmicDmaChipHam> fe3200CmicDmaChipHamFactory(Zel::Name const& name,
                                                           Zel::Ptr<Fru::HamImpl> const& hamImpl) {
  return Zel::Ptr<Fe3200CmicDmaChipHam>(new Fe3200CmicDmaChipHam(name, hamImpl));
}

}  // namespace Hardware::Sand
