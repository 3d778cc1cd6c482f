/*
 * Turns the host's register writes on two DMA channels into transfers, and shows how each one ends
 * in the channel's status register. trigger() claims a start or an abort by setting bit 31 of the
 * configuration, programming() decodes and checks the registers without changing them, and
 * started(), ended() and stopped() write only the status. The class adds no fields: what it knows
 * of a channel is read from the registers, through the channel's base address.
 */
#include "sim/Fe3200ChipModel.h"

namespace Hardware::Sim {

namespace {

// Channel 0 reads (table to host), channel 1 writes.
constexpr U32 kChannelBase[2] = {0x31600, 0x31650};
constexpr U32 kConfig = 0x00;
constexpr U32 kRequest = 0x04;
constexpr U32 kCount = 0x08;
constexpr U32 kOpcode = 0x0C;
constexpr U32 kSbusAddress = 0x10;
constexpr U32 kHostMem = 0x14;
constexpr U32 kStatus = 0x1C;

constexpr U32 kEnabled = 0x1;
constexpr U32 kAbort = 0x2;
constexpr U32 kMode = 0xC;
constexpr U32 kTaken = 0x80000000u;

constexpr U32 kDone = 1u << 0;
constexpr U32 kError = 1u << 1;
constexpr U32 kHostMemWrErr = 1u << 2;
constexpr U32 kHostMemRdErr = 1u << 3;
constexpr U32 kWrongBeatCount = 1u << 5;
constexpr U32 kWrongOpcode = 1u << 6;
constexpr U32 kActive = 1u << 11;
constexpr U32 kSbusDmaActive = 1u << 12;

constexpr U32 kOpcodeOf[2] = {7, 9};

// The byte count n with (n + 3) / 4 == beats and n % 128 == dlen, or 0 when there is none.
U32 entryBytesOf(U32 beats, U32 dlen) {
  if (beats == 0) return 0;
  // The loop tries the four sizes that fill this many words, so at most one has the wanted
  // remainder. For beats 32 it tries 125 to 128: dlen 0 gives 128, dlen 4 gives none.
  for (U32 n = 4 * beats - 3; n <= 4 * beats; ++n)
    if ((n & 0x7F) == dlen) return n;
  return 0;
}

}  // namespace

Zel::Ptr<Fe3200ChipModel> Fe3200ChipModel::Fe3200ChipModelIs(
    std::string const& windowPath, Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
    ChipModelSettings const& settings) {
  return Zel::Ptr<Fe3200ChipModel>(new Fe3200ChipModel(windowPath, dmaMemory, settings));
}

Fe3200ChipModel::Fe3200ChipModel(std::string const& windowPath,
                                 Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                                 ChipModelSettings const& settings)
    : ChipModel(windowPath, kWindowBytes, 2, dmaMemory, settings) {}

Fe3200ChipModel::~Fe3200ChipModel() {
  // Done here because virtual calls no longer reach this class's overrides once its destructor has
  // ended.
  deviceThreadIs(false);
}

ChipModel::Trigger Fe3200ChipModel::trigger(U32 ch, bool busy) {
  U32 const address = kChannelBase[ch] + kConfig;
  U32 const cfg = load(address);
  // The mark is still there, so the host has written nothing since the last claim; going on would
  // start the same transfer twice.
  if (cfg & kTaken) return Trigger::none;
  // Tested before enabled, so a write of 0x3 stops the channel.
  if (cfg & kAbort) {
    exchange(address, cfg, cfg | kTaken);
    return Trigger::stop;
  }
  if (cfg & kEnabled) return exchange(address, cfg, cfg | kTaken) ? Trigger::start : Trigger::none;
  // The host has begun to reprogram the channel: whatever ran is over.
  return busy ? Trigger::stop : Trigger::none;
}

ChipModel::Programming Fe3200ChipModel::programming(U32 ch) const {
  U32 const base = kChannelBase[ch];
  U32 const cfg = load(base + kConfig);
  U32 const request = load(base + kRequest);
  U32 const opcodeReg = load(base + kOpcode);
  Programming p;
  Transfer& t = p.transfer;
  t.toHost = ch == 0;
  t.block = (opcodeReg >> 19) & 0x7F;
  t.entries = load(base + kCount);
  t.sbusAddress = load(base + kSbusAddress);
  t.hostAddress = load(base + kHostMem);
  U32 const beats = ch == 0 ? request : request >> 5;
  bool const requestClean = ch == 0 ? request <= 0xFF : (request & ~0x1FE0u) == 0;
  t.entryBytes = requestClean ? entryBytesOf(beats, (opcodeReg >> 7) & 0x7F) : 0;
  if ((cfg & kMode) != 0) p.rejectBits |= kError;
  if ((opcodeReg >> 26) != kOpcodeOf[ch]) p.rejectBits |= kError | kWrongOpcode;
  // Reasons add up: a wrong opcode with a bad beat count gives 0x62. The buffer is checked only
  // when the entry size is known, with a 64-bit product because 0x40000000 entries of 4 bytes
  // would wrap to 0 in 32 bits.
  if (t.entryBytes == 0)
    p.rejectBits |= kError | kWrongBeatCount;
  else if (!hostRangeValid(t.hostAddress, U64{t.entries} * t.entryBytes))
    p.rejectBits |= kError | (t.toHost ? kHostMemWrErr : kHostMemRdErr);
  return p;
}

void Fe3200ChipModel::started(U32 ch) {
  store(kChannelBase[ch] + kStatus, kActive | kSbusDmaActive);
}

bool Fe3200ChipModel::ended(U32 ch, bool error, U32 detailBits) {
  store(kChannelBase[ch] + kStatus, kDone | (error ? kError | detailBits : 0));
  return true;
}

void Fe3200ChipModel::stopped(U32 ch, bool wasBusy) {
  // Aborting an idle channel leaves the result of its last transfer readable.
  if (wasBusy) store(kChannelBase[ch] + kStatus, kDone | kError);
}

std::vector<U32> Fe3200ChipModel::registerAddresses() const {
  std::vector<U32> addresses;
  for (U32 base : kChannelBase)
    for (U32 offset = 0; offset <= kStatus; offset += 4) addresses.push_back(base + offset);
  return addresses;
}

}  // namespace Hardware::Sim
