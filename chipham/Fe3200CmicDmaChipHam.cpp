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
