/*
 * Models two DMA blocks, one per direction, whose config register is both the host's command and
 * the device's status. trigger() remembers the config value that started a block in startValue_;
 * while the block is busy, a different value means the host has stepped in, and ended() posts its
 * result only over that same value.
 */
#include "sim/Fe1600ChipModel.h"

namespace Hardware::Sim {

namespace {

// Block 0 reads (table to host), block 1 writes.
constexpr U32 kBlockBase[2] = {0x420, 0x440};
constexpr U32 kHostMem = 0x0;
constexpr U32 kSbusAddress = 0x4;
constexpr U32 kCount = 0x8;
constexpr U32 kConfig = 0xC;

constexpr U32 kEnabled = 0x1;
constexpr U32 kAbort = 0x2;
constexpr U32 kDone = 0x4;
constexpr U32 kError = 0x8;
constexpr U32 kBeatsShift = 16;
constexpr U32 kConfigFields = 0x00FF000Fu;

U32 config(U32 block) {
  return kBlockBase[block] + kConfig;
}

}  // namespace

Zel::Ptr<Fe1600ChipModel> Fe1600ChipModel::Fe1600ChipModelIs(
    std::string const& windowPath, Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
    ChipModelSettings const& settings) {
  return Zel::Ptr<Fe1600ChipModel>(new Fe1600ChipModel(windowPath, dmaMemory, settings));
}

Fe1600ChipModel::Fe1600ChipModel(std::string const& windowPath,
                                 Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                                 ChipModelSettings const& settings)
    : ChipModel(windowPath, kWindowBytes, 2, dmaMemory, settings) {}

Fe1600ChipModel::~Fe1600ChipModel() {
  deviceThreadIs(false);
}

ChipModel::Trigger Fe1600ChipModel::trigger(U32 block, bool busy) {
  U32 const value = load(config(block));
  // A rewrite that is itself a start first stops the old transfer here and is taken on the next
  // step.
  if (busy) {
    // Any host write changes the value (it never writes done): the transfer is over.
    return value == startValue_[block] ? Trigger::none : Trigger::stop;
  }
  // An abort already answered carries done and is not answered twice.
  if ((value & kAbort) && !(value & kDone)) return Trigger::stop;
  // A finished block keeps its enabled bit beside done, so it does not restart until the host
  // writes a value without the status bits.
  if ((value & kEnabled) && !(value & (kAbort | kDone | kError))) {
    startValue_[block] = value;
    return Trigger::start;
  }
  return Trigger::none;
}

ChipModel::Programming Fe1600ChipModel::programming(U32 block) const {
  U32 const base = kBlockBase[block];
  U32 const cfg = load(base + kConfig);
  Programming p;
  Transfer& t = p.transfer;
  t.toHost = block == 0;
  t.hostAddress = load(base + kHostMem);
  t.sbusAddress = load(base + kSbusAddress);
  t.entries = load(base + kCount);
  // Beats are 4 bytes each: config 0x00040001 asks for 16-byte entries.
  t.entryBytes = ((cfg >> kBeatsShift) & 0xFF) * 4;
  if ((cfg & ~kConfigFields) != 0 || t.entryBytes == 0 ||
      !hostRangeValid(t.hostAddress, U64{t.entries} * t.entryBytes))
    p.rejectBits = kError;
  return p;
}

void Fe1600ChipModel::started(U32) {}

bool Fe1600ChipModel::ended(U32 block, bool error, U32) {
  U32 const start = startValue_[block];
  // A start value of 0x00040001 becomes 0x00040005 on success and 0x0004000D on error.
  return exchange(config(block), start, start | kDone | (error ? kError : 0));
}

void Fe1600ChipModel::stopped(U32 block, bool) {
  U32 const value = load(config(block));
  // Only an abort shows; a plain rewrite is the host beginning its next start.
  if (value & kAbort) exchange(config(block), value, value | kDone | kError);
}

std::vector<U32> Fe1600ChipModel::registerAddresses() const {
  std::vector<U32> addresses;
  for (U32 base : kBlockBase)
    for (U32 offset = 0; offset <= kConfig; offset += 4) addresses.push_back(base + offset);
  return addresses;
}

}  // namespace Hardware::Sim
