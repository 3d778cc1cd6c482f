#include "chipham/Fe3200CmicDmaChipHam.h"

#include <ios>

#include "chipham/ChipHamTrace.h"
#include "runtime/Assert.h"

namespace Hardware::Sand {

namespace {

// The entry size in 32-bit words, a partial word counting as a whole one, cut to 8 bits.
U8 beatsOf(U32 entrySize) {
  return static_cast<U8>((U64{entrySize} + 3) / 4);
}

// The opcode of `channel`'s transfers, to the constant destination port, with dlen the entry
// size cut to the field's width.
U32 opcodeValue(U32 channel, U32 entrySize) {
  Fe3200CmicDmaOpcodeReg reg;
  reg.opcodeIs(static_cast<U8>(Fe3200Constants::opcodeOf(channel)));
  reg.dportIs(static_cast<U8>(Fe3200Constants::kDport));
  reg.dlenIs(static_cast<U8>(entrySize));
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
  // The separate status register reports the end; a started channel is at least active or
  // done, so 0 is a reset. The other status bits are not looked at.
  return doDecodeResultRegister(readChannelRegs.status, writeChannelRegs.status, "status register ",
                                " read ", [](U32 word) {
                                  Fe3200CmicDmaStatusReg const status(word);
                                  return ResultBits{status.done(), status.error()};
                                });
}

void Fe3200CmicDmaChipHam::doAbortDma() {
  Fe3200CmicDmaCfgReg cfg;
  cfg.abortIs(true);  // abort set, enabled clear: the channel stops
  doAbortFlaggedDirection(readChannelRegs.cfg, writeChannelRegs.cfg, cfg.value());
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
  // The read start writes the request twice; the second write, the plain word count, is what
  // the register keeps and what the read channel takes.
  regs.write32(ch.req, Fe3200Constants::kReqPlainBeats.replaced(0, beats));
  regs.write32(ch.opcode, opcodeValue(Fe3200Constants::kReadChannel, entrySize));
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
  U32 const opcode = opcodeValue(Fe3200Constants::kWriteChannel, entrySize);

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

Zel::Ptr<Fe3200CmicDmaChipHam> fe3200CmicDmaChipHamFactory(Zel::Name const& name,
                                                           Zel::Ptr<Fru::HamImpl> const& hamImpl) {
  return Zel::Ptr<Fe3200CmicDmaChipHam>(new Fe3200CmicDmaChipHam(name, hamImpl));
}

}  // namespace Hardware::Sand
