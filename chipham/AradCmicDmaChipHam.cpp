/*
 * Turns a DMA request into register writes on one channel of the selected CMIC, and that channel's
 * status word back into a result. A start goes through `doBeginTransfer`, which gives the
 * direction; later polls and aborts find their register from the direction flagged in progress, so
 * a poll needs a start before it. The base class does the flagging and the handling of results,
 * while the code here supplies addresses, packed values and the status decoder. The guarded
 * variants run the same calls under `ChipSigbusGuard` and, for a blocking request, alternate
 * sleeping and polling.
 */
#include "chipham/AradCmicDmaChipHam.h"

#include <unistd.h>

#include "chipham/ChipHamTrace.h"
#include "chipham/ChipSigbusGuard.h"
#include "platform/AradConstants.h"
#include "runtime/Assert.h"

namespace Hardware::Sand {

namespace {

// The fields' widths: a value is cut to them before it is packed.
constexpr U32 widthMask(RegisterField f) {
  // Moves a field's mask down to bit 0: a mask of 0x3F00 with a shift of 8 gives 0x3F.
  return f.mask >> f.shift;
}
constexpr U32 kBlockIdMask = widthMask(AradConstants::kOpcodeDport);
constexpr U32 kEntrySizeMask = widthMask(AradConstants::kOpcodeDlen);
constexpr U32 kWordsMask = widthMask(AradConstants::kRequestRepWords);
constexpr unsigned kBlockingPolls = 102;
constexpr unsigned kPollSleepMicroseconds = 1000;

AradPollSleep pollSleep = [](unsigned microseconds) { return ::usleep(microseconds); };

}  // namespace

// Replaces the sleep for every HAM of the process; keep the returned pointer to put the old one
// back. It must not be null, as the polling loop calls it unchecked.
AradPollSleep aradPollSleepIs(AradPollSleep sleep) {
  AradPollSleep const previous = pollSleep;
  pollSleep = sleep;
  return previous;
}

AradCmicDmaChipHam::AradCmicDmaChipHam(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl)
    : SandCmicDmaChipHam(name, hamImpl) {}

// Change the id only between transfers: polls and aborts work out their addresses from its current
// value, so a change midway would send them to another CMIC's registers.
void AradCmicDmaChipHam::cmicIdIs(U32 value) {
  attributeIs(cmicId_, value, &NotifieeConst::onCmicId);
}

void AradCmicDmaChipHam::doTriggerDma(CmicDmaRequest const& dmaRequest) {
  // Read once, so that all the addresses below belong to the same CMIC even if an observer changes
  // the id during the start.
  U32 const cmic = cmicId();
  ZEL_TRACE(chipHamTrace(), 8,
            "doTriggerDma(" << name() << "): " << dmaRequest.operation() << " Cmic Id " << std::hex
                            << cmic << " Block Id 0x"
                            << static_cast<unsigned>(dmaRequest.sbusAddr().blockId())
                            << " SBUS Address 0x" << dmaRequest.sbusAddr().address()
                            << " DMA address 0x" << dmaRequest.dmaBufAddr() << std::dec
                            << " entry size " << dmaRequest.entrySizeBytes() << " numEntries "
                            << dmaRequest.numEntries());
  bool const write = doBeginTransfer(dmaRequest, false);
  U32 const channel = static_cast<U32>(write ? writeChannel() : readChannel());

  U32 const controlAddr = AradConstants::cmicControlRegAddr(cmic, channel);
  U32 const opcodeAddr = AradConstants::cmicOpcodeRegAddr(cmic, channel);
  U32 const memStartAddr = AradConstants::cmicMemStartRegAddr(cmic, channel);
  U32 const countAddr = AradConstants::cmicCountRegAddr(cmic, channel);
  U32 const requestAddr = AradConstants::cmicRequestRegAddr(cmic, channel);
  U32 const hostMemStartAddr = AradConstants::cmicHostMemStartRegAddr(cmic, channel);

  AradCmicDmaOpcodeReg opcode;
  opcode.opcodeIs(write ? AradConstants::kOpcodeWrite : AradConstants::kOpcodeRead);
  opcode.dportIs(static_cast<U8>(dmaRequest.sbusAddr().blockId() & kBlockIdMask));
  opcode.dlenIs(static_cast<U8>(dmaRequest.entrySizeBytes() & kEntrySizeMask));
  opcode.dmaBitIs(true);

  // The register counts 4-byte words: an entry of 64 bytes gives 16. The division drops a
  // remainder, so 66 bytes give 16 too.
  U8 const words = static_cast<U8>((dmaRequest.entrySizeBytes() / 4) & kWordsMask);
  AradCmicDmaRequestReg request;
  if (write)
    request.reqWordsIs(words);
  else
    request.repWordsIs(words);

  AradCmicDmaControlReg stopped;
  AradCmicDmaControlReg start;
  start.startIs(true);

  Fru::HamImpl& regs = *hamImpl();
  // The channel is stopped first and started last, so that it never runs on a mixture of old and
  // new parameters. Keep any new parameter write between the two control writes.
  regs.write32(controlAddr, stopped.value());
  regs.write32(opcodeAddr, opcode.value());
  regs.write32(memStartAddr, dmaRequest.sbusAddr().address());
  regs.write32(hostMemStartAddr, dmaRequest.dmaBufAddr());
  regs.write32(countAddr, dmaRequest.numEntries());
  regs.write32(requestAddr, request.value());
  regs.write32(controlAddr, start.value());
}

SandCmicDmaChipHam::ResultBits AradCmicDmaChipHam::decodeStatus(U32 word) {
  AradCmicDmaStatusReg const status(word);
  return {status.done(), status.error()};
}

CmicDmaOperResult AradCmicDmaChipHam::dmaOperResult() {
  U32 const cmic = cmicId();
  // Picks the status register of whichever direction is flagged, and asserts with this message
  // when neither is.
  U32 const statusAddr =
      flaggedRegister(AradConstants::cmicStatusRegAddr(cmic, static_cast<U32>(readChannel())),
                      AradConstants::cmicStatusRegAddr(cmic, static_cast<U32>(writeChannel())),
                      "dmaOperResult invoked without triggering any DMA ?");
  // A channel under way reads 0 (neither done nor error): no reset rule here.
  return doDecodeResultWord(statusAddr, "dmaOperResult", nullptr, nullptr, &decodeStatus, true);
}

// Works with nothing flagged, since it takes the read channel's address directly and does not go
// through `flaggedRegister`.
CmicDmaOperResult AradCmicDmaChipHam::dmaReadOpResult() {
  U32 const cmic = cmicId();
  ZEL_TRACE(chipHamTrace(), 8,
            "dmaReadOpResult(" << name() << "): "
                               << " cmicId " << cmic);
  // The read channel's status as it stands: an end leaves the flags to the transfer's own poll.
  return doDecodeResultWord(AradConstants::cmicStatusRegAddr(cmic, static_cast<U32>(readChannel())),
                            "dmaReadOpResult", nullptr, nullptr, &decodeStatus, false);
}

// The same control word suits both directions; only the address depends on which one is flagged.
void AradCmicDmaChipHam::doAbortDma() {
  U32 const cmic = cmicId();
  AradCmicDmaControlReg abort;
  abort.abortIs(true);
  doAbortFlaggedDirection(AradConstants::cmicControlRegAddr(cmic, static_cast<U32>(readChannel())),
                          AradConstants::cmicControlRegAddr(cmic, static_cast<U32>(writeChannel())),
                          abort.value());
}

CmicDmaOperResult AradCmicDmaChipHam::sigdmaOperResult() {
  ZEL_TRACE(chipHamTrace(), 8,
            "sigdmaOperResult(" << name() << "): "
                                << " cmicId " << cmicId());
  return ChipSigbusGuard::run([this] { return dmaOperResult(); });
}

CmicDmaOperResult AradCmicDmaChipHam::dosigTriggerDma(CmicDmaRequest const& dmaRequest) {
  ZEL_TRACE(chipHamTrace(), 8,
            "dosigTriggerDma(" << name() << "): "
                               << " cmicId " << cmicId());
  // The lambda reports `dmaInProgress` only once all the writes have gone through. A bus error
  // gives `dmaHwNotPresent` instead, which also keeps a blocking request out of the loop below.
  CmicDmaOperResult result = ChipSigbusGuard::run([this, &dmaRequest] {
    doTriggerDma(dmaRequest);
    return dmaInProgress();
  });
  if (!dmaRequest.blocking()) return result;

  unsigned polls = 0;
  // Each round sleeps before it polls, so a transfer found done at the third poll has cost three
  // sleeps of 1 ms. When all 102 polls find it running, the result stays `dmaInProgress` and
  // nothing is aborted here: the caller has to poll on or abort.
  while (result == dmaInProgress() && polls < kBlockingPolls) {
    // An observer of the flags may have ended the transfer from inside the start (an abort, or
    // another start that stopped it): with nothing flagged there is nothing to poll, and the
    // poll would stop the process on its assertion.
    if (!transferInProgress()) {
      result = dmaAborted();
      break;
    }
    ++polls;
    pollSleep(kPollSleepMicroseconds);
    result = sigdmaOperResult();
  }
  ZEL_TRACE(chipHamTrace(), 8, "time take for DMA: " << polls << "msec dmaResult: " << result);
  return result;
}

Zel::Ptr<AradCmicDmaChipHam> aradCmicDmaChipHamFactory(Zel::Name const& name,
                                                       Zel::Ptr<Fru::HamImpl> const& hamImpl) {
  return Zel::Ptr<AradCmicDmaChipHam>(new AradCmicDmaChipHam(name, hamImpl));
}

}  // namespace Hardware::Sand
