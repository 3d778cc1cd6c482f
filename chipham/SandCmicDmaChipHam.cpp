#include "chipham/SandCmicDmaChipHam.h"

#include <signal.h>
#include <unistd.h>

#include <limits>
#include <sstream>

#include "chipham/ChipHamTrace.h"
#include "chipham/DmaWindowTesting.h"
#include "platform/DmaMemory.h"
#include "runtime/Assert.h"
#include "runtime/Exception.h"

namespace Hardware::Sand {

namespace {

// The DMA memory window, asked of the DMA memory service until it reports one. One copy per
// process: every HAM checks against the same memory.
struct DmaWindow {
  // Base and end both 0 stand for a window not yet known.
  U32 base = 0;
  U32 end = 0;
};
DmaWindow dmaWindow;

// The reference is to the shared copy, so a later udmaRangeCacheClear shows through it. While the
// service reports nothing, the window stays [0, 0) and refuses any buffer of nonzero length.
DmaWindow const& dmaWindowCached() {
  if (dmaWindow.base == 0 && dmaWindow.end == 0) dmamem_get_limits(&dmaWindow.base, &dmaWindow.end);
  return dmaWindow;
}

// True when [address, address + length) lies inside the DMA memory window, the sum taken
// without wrap-around. Asks dmamem_get_limits until it has reported a window.
bool udmaRangeValid(U32 address, U32 length) {
  DmaWindow const& w = dmaWindowCached();
  return w.base <= address && U64(address) + length <= w.end;
}

// Being noreturn lets the result-returning operations below end with this call and no return
// statement.
[[noreturn]] void throwNotImplemented(char const* operation) {
  throw Zel::NoImplementationException(
      Zel::formatMessage("%s must be implemented in the derived class", operation));
}

}  // namespace

SandCmicDmaChipHam::SandCmicDmaChipHam(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl)
    : Hardware::ChipHam(name), hamImpl_(hamImpl) {}

SandCmicDmaChipHam::~SandCmicDmaChipHam() = default;

void SandCmicDmaChipHam::doTriggerDma(CmicDmaRequest const&) {
  throwNotImplemented("doTriggerDma");
}

CmicDmaOperResult SandCmicDmaChipHam::dmaOperResult() {
  throwNotImplemented("dmaOperResult");
}

void SandCmicDmaChipHam::doAbortDma() {
  throwNotImplemented("doAbortDma");
}

CmicDmaOperResult SandCmicDmaChipHam::dmaReadOpResult() {
  throwNotImplemented("dmaReadOpResult");
}

void SandCmicDmaChipHam::doTriggerSigbus() {
  // Linux delivers a signal a thread sends to its own process to that thread when it does not
  // block it, so the signal reaches the guard installed here before kill returns.
  ::kill(::getpid(), SIGBUS);
}

bool SandCmicDmaChipHam::dmaOperationInProgressDel(CmicDmaOperation op) {
  bool const value = inProgress_.value(op);
  if (!inProgress_.del(DirectionFlags::slotOf(op))) return false;
  dmaOperationInProgressNotify(op);
  return value;
}

void SandCmicDmaChipHam::dmaOperationInProgressDel(InProgressMap::const_iterator it) {
  if (it == inProgress_.end()) return;
  CmicDmaOperation const op = it->first;
  if (inProgress_.del(DirectionFlags::slotOf(op))) dmaOperationInProgressNotify(op);
}

// Each round takes cbegin() afresh because the callbacks run between deletions and may change the
// map, which could invalidate a kept iterator.
void SandCmicDmaChipHam::dmaOperationInProgressDelAll() {
  while (!inProgress_.empty()) dmaOperationInProgressDel(inProgress_.cbegin());
}

void SandCmicDmaChipHam::dmaOperationInProgressNotify(CmicDmaOperation op) {
  forEachNotifiee<NotifieeConst>([op](NotifieeConst& r) { r.onDmaOperationInProgress(op); });
}

void SandCmicDmaChipHam::dmaOperationInProgressIs(CmicDmaOperation op, bool value) {
  // The collection has a member for each direction and no room for anything else.
  if (!isDirection(op)) {
    throw Zel::RangeException("dmaOperationInProgress: " + valueToStrep(op) +
                              " is not a direction (dmaWrite or dmaRead)");
  }
  if (inProgress_.is(op, value)) dmaOperationInProgressNotify(op);
}

void SandCmicDmaChipHam::sendSigbusOnDmaRequestIs(bool value) {
  attributeIs(sendSigbusOnDmaRequest_, value, &NotifieeConst::onSendSigbusOnDmaRequest);
}

void SandCmicDmaChipHam::doSendSigbusOnDmaRequestIfEnable() {
  if (!sendSigbusOnDmaRequest_) return;
  ZEL_TRACE(chipHamTrace(), 7,
            "doSendSigbusOnDmaRequestIfEnable(" << name() << "): "
                                                << "Sigbus Test: triggering sigbus event. ");
  doTriggerSigbus();
}

bool SandCmicDmaChipHam::doBeginTransfer(CmicDmaRequest const& dmaRequest, bool sigbusHook) {
  ZEL_ASSERT(hamImpl());
  doCheckDmaBufferRange(dmaRequest);
  // The test hook fires before any flag or register changes, so a caught SIGBUS leaves the
  // HAM exactly as it was.
  if (sigbusHook) doSendSigbusOnDmaRequestIfEnable();
  bool const write = isWriteRequest(dmaRequest);
  if (write) {
    ZEL_ASSERT_MSG(startAllowed(dmaRequest), "!dmaOperationInProgress( dmaRead() )");
    dmaOperationInProgressIs(dmaWrite(), true);
  } else {
    ZEL_ASSERT_MSG(startAllowed(dmaRequest), "!dmaOperationInProgress( dmaWrite() )");
    dmaOperationInProgressIs(dmaRead(), true);
  }
  return write;
}

U32 SandCmicDmaChipHam::flaggedRegister(U32 readAddr, U32 writeAddr, char const* noneText) const {
  ZEL_ASSERT_MSG(transferInProgress(), noneText);
  if (!dmaOperationInProgress(dmaRead())) return writeAddr;
  ZEL_ASSERT_MSG(!dmaOperationInProgress(dmaWrite()), "!dmaOperationInProgress( dmaWrite() )");
  return readAddr;
}

CmicDmaOperResult SandCmicDmaChipHam::doDecodeResultRegister(U32 readAddr, U32 writeAddr,
                                                             char const* zeroRegisterText,
                                                             char const* zeroReadText,
                                                             ResultDecode decode) {
  U32 const address =
      flaggedRegister(readAddr, writeAddr, "dmaOperResult invoked without triggering any DMA ?");
  return doDecodeResultWord(address, "dmaOperResult", zeroRegisterText, zeroReadText, decode, true);
}

CmicDmaOperResult SandCmicDmaChipHam::doDecodeResultWord(U32 address, char const* operation,
                                                         char const* zeroRegisterText,
                                                         char const* zeroReadText,
                                                         ResultDecode decode, bool endClears) {
  U32 data = 0;
  hamImpl()->read32(address, data);
  ZEL_TRACE(chipHamTrace(), 8,
            operation << "(" << name() << "): "
                      << " Read from " << std::hex << std::showbase << address << " value "
                      << data);
  if (data == 0xFFFFFFFF) {
    doClearDirectionsInProgress();
    return dmaHwNotPresent();
  }
  if (data == 0 && zeroRegisterText != nullptr) {
    // A started channel never reads back 0 (it shows at least that it is enabled, active or
    // done); 0 means the channel was reset under the transfer. Its data cannot be trusted,
    // so the transfer fails.
    ZEL_TRACE(chipHamTrace(), 3,
              operation << "(" << name() << "): " << zeroRegisterText << std::hex << std::showbase
                        << address << zeroReadText << data
                        << " after a start: the channel was reset, the DMA failed");
    doClearDirectionsInProgress();
    return dmaFailed();
  }
  ResultBits const bits = decode(data);
  if (!bits.done) return dmaInProgress();
  if (endClears) doClearDirectionsInProgress();
  return bits.error ? dmaFailed() : dmaSucceeded();
}

void SandCmicDmaChipHam::doAbortFlaggedDirection(U32 readReg, U32 writeReg, U32 abortWord) {
  U32 const reg = flaggedRegister(
      readReg, writeReg,
      "dmaOperationInProgress( dmaWrite() ) || dmaOperationInProgress( dmaRead() )");
  doClearDirectionsInProgress();
  ZEL_TRACE(chipHamTrace(), 8,
            "doAbortDma(" << name() << "): "
                          << " Aborting pending DMA ");
  hamImpl()->write32(reg, abortWord);
}

void SandCmicDmaChipHam::doClearDirectionsInProgress() {
  dmaOperationInProgressIs(dmaRead(), false);
  dmaOperationInProgressIs(dmaWrite(), false);
}

void SandCmicDmaChipHam::doCheckDmaBufferRange(CmicDmaRequest const& dmaRequest) const {
  U64 const length = U64(dmaRequest.entrySizeBytes()) * dmaRequest.numEntries();
  bool const fits = length <= std::numeric_limits<U32>::max();
  if (fits && udmaRangeValid(dmaRequest.dmaBufAddr(), U32(length))) return;
  // The window the check saw; a length past 32 bits refused the buffer without asking for one.
  DmaWindow const& w = fits ? dmaWindow : dmaWindowCached();
  std::ostringstream text;
  text << std::hex << std::showbase << "DMA buffer [" << dmaRequest.dmaBufAddr() << ", "
       << U64(dmaRequest.dmaBufAddr()) + length << ") is outside the DMA memory window [" << w.base
       << ", " << w.end << ")";
  ZEL_TRACE(chipHamTrace(), 3, "doTriggerDma(" << name() << "): " << text.str());
  throw Zel::RangeException(text.str());
}

// An instance made here keeps flags and the test switch, but starting, polling or aborting a DMA
// on it throws.
Zel::Ptr<SandCmicDmaChipHam> sandCmicDmaChipHamFactory(Zel::Name const& name,
                                                       Zel::Ptr<Fru::HamImpl> const& hamImpl) {
  return Zel::Ptr<SandCmicDmaChipHam>(new SandCmicDmaChipHam(name, hamImpl));
}

void dmaWindowCacheClear() {
  dmaWindow = DmaWindow();
}

}  // namespace Hardware::Sand
