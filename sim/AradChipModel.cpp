/*
 * Supplies the Arad register side of the simulated DMA device, while the ChipModel base does the
 * timing, copying and counting. On each look the base asks trigger() whether a channel's control
 * word starts or stops it, then clears the status through started() and reads the transfer with
 * programming(). The end is reported through ended() or stopped(). State shared with the host
 * lives in the register window, and this class keeps no fields of its own.
 */
#include "sim/AradChipModel.h"

#include "platform/AradConstants.h"

namespace Hardware::Sim {

namespace {

namespace Arad = Hardware::Sand::AradConstants;

// The model's own mark in a control word it has acted on (a bit the layout leaves undefined).
constexpr U32 kTaken = 0x80000000u;
constexpr U32 kOpcodeFields = Arad::kOpcodeOpcode.mask | Arad::kOpcodeDport.mask |
                              Arad::kOpcodeDlen.mask | Arad::kOpcodeDmaBit.mask;
constexpr U32 kRequestFields = Arad::kRequestRepWords.mask | Arad::kRequestReqWords.mask;
constexpr U32 kDone = Arad::kStatusDone.mask;
constexpr U32 kError = Arad::kStatusError.mask;

// The base numbers channels flat across CMICs: with 4 channels each, 6 is CMIC 1, channel 2.
U32 cmicOf(U32 channel) {
  return channel / Arad::kChannels;
}
U32 channelOf(U32 channel) {
  return channel % Arad::kChannels;
}

}  // namespace

Zel::Ptr<AradChipModel> AradChipModel::AradChipModelIs(std::string const& windowPath,
                                                       Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                                                       ChipModelSettings const& settings) {
  return Zel::Ptr<AradChipModel>(new AradChipModel(windowPath, dmaMemory, settings));
}

AradChipModel::AradChipModel(std::string const& windowPath,
                             Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                             ChipModelSettings const& settings)
    : ChipModel(windowPath, kWindowBytes, kCmics * Arad::kChannels, dmaMemory, settings) {
  // load() and store() index the window without a bounds check, so the last CMIC must fit.
  static_assert(Arad::kCmicBase + kCmics * Arad::kCmicStride <= kWindowBytes);
}

AradChipModel::~AradChipModel() {
  // The device thread calls this class's overrides, so it must end before this part of the object
  // is destroyed.
  deviceThreadIs(false);
}

ChipModel::Trigger AradChipModel::trigger(U32 ch, bool busy) {
  U32 const address = Arad::cmicControlRegAddr(cmicOf(ch), channelOf(ch));
  U32 const control = load(address);
  if (control & kTaken) return Trigger::none;
  // Abort is tested first, so a word with both bits set stops the channel.
  if (Arad::kControlAbort.isSet(control)) {
    exchange(address, control, control | kTaken);
    return Trigger::stop;
  }
  // If the host rewrites the word after the load, the exchange fails and the next look judges the
  // new word.
  if (Arad::kControlStart.isSet(control))
    return exchange(address, control, control | kTaken) ? Trigger::start : Trigger::none;
  // The host has begun to reprogram the channel: whatever ran is over.
  return busy ? Trigger::stop : Trigger::none;
}

// Called at the start and again at the end, where a changed result makes the base begin anew.
ChipModel::Programming AradChipModel::programming(U32 ch) const {
  U32 const cmic = cmicOf(ch);
  U32 const channel = channelOf(ch);
  U32 const opcodeReg = load(Arad::cmicOpcodeRegAddr(cmic, channel));
  U32 const requestReg = load(Arad::cmicRequestRegAddr(cmic, channel));
  Programming p;
  Transfer& t = p.transfer;
  U32 const opcode = Arad::kOpcodeOpcode.get(opcodeReg);
  t.toHost = opcode == Arad::kOpcodeRead;
  t.block = Arad::kOpcodeDport.get(opcodeReg);
  t.entryBytes = Arad::kOpcodeDlen.get(opcodeReg);
  t.sbusAddress = load(Arad::cmicMemStartRegAddr(cmic, channel));
  t.entries = load(Arad::cmicCountRegAddr(cmic, channel));
  t.hostAddress = load(Arad::cmicHostMemStartRegAddr(cmic, channel));
  U32 const repWords = Arad::kRequestRepWords.get(requestReg);
  U32 const reqWords = Arad::kRequestReqWords.get(requestReg);
  U32 const words = t.entryBytes / 4;
  bool const wordsAgree =
      t.toHost ? repWords == words && reqWords == 0 : reqWords == words && repWords == 0;
  if ((opcode != Arad::kOpcodeRead && opcode != Arad::kOpcodeWrite) ||
      (opcodeReg & ~kOpcodeFields) != 0 || !Arad::kOpcodeDmaBit.isSet(opcodeReg) ||
      t.entryBytes == 0 || (requestReg & ~kRequestFields) != 0 || !wordsAgree ||
      !hostRangeValid(t.hostAddress, U64{t.entries} * t.entryBytes))
    p.rejectBits = kError;
  return p;
}

void AradChipModel::started(U32 ch) {
  store(Arad::cmicStatusRegAddr(cmicOf(ch), channelOf(ch)), 0);
}

// Returning true lets the base count a success or failure rather than an abort.
bool AradChipModel::ended(U32 ch, bool error, U32) {
  store(Arad::cmicStatusRegAddr(cmicOf(ch), channelOf(ch)), kDone | (error ? kError : 0));
  return true;
}

void AradChipModel::stopped(U32 ch, bool wasBusy) {
  // Aborting an idle channel leaves its last status readable.
  if (wasBusy) store(Arad::cmicStatusRegAddr(cmicOf(ch), channelOf(ch)), kDone | kError);
}

// The base fills these on reset or fault; control is included, so a reset also clears the taken
// mark.
std::vector<U32> AradChipModel::registerAddresses() const {
  std::vector<U32> addresses;
  for (U32 cmic = 0; cmic < kCmics; ++cmic)
    for (U32 channel = 0; channel < Arad::kChannels; ++channel)
      for (U32 offset = 0; offset <= Arad::kStatusOffset; offset += 4)
        addresses.push_back(Arad::channelBase(cmic, channel) + offset);
  return addresses;
}

}  // namespace Hardware::Sim
