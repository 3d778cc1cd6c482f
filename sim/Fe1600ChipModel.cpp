#include "sim/Fe1600ChipModel.h"

namespace Hardware::Sim {

namespace {

namespace Fe1600 = Hardware::Sand::Fe1600Constants;

constexpr U32 kEnabled = Fe1600::kCfgEnabled.mask;
constexpr U32 kAbort = Fe1600::kCfgAbort.mask;
constexpr U32 kDone = Fe1600::kCfgDone.mask;
constexpr U32 kError = Fe1600::kCfgError.mask;

}  // namespace

Zel::Ptr<Fe1600ChipModel> Fe1600ChipModel::Fe1600ChipModelIs(
    std::string const& windowPath, Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
    ChipModelSettings const& settings) {
  return Zel::Ptr<Fe1600ChipModel>(new Fe1600ChipModel(windowPath, dmaMemory, settings));
}

Fe1600ChipModel::Fe1600ChipModel(std::string const& windowPath,
                                 Zel::Ptr<DmaMemoryRegion> const& dmaMemory,
                                 ChipModelSettings const& settings)
    : ChipModel(windowPath, kWindowBytes, Fe1600::kBlocks, dmaMemory, settings) {
  static_assert(Fe1600::blockBase(Fe1600::kBlocks) <= kWindowBytes);
}

Fe1600ChipModel::~Fe1600ChipModel() {
  deviceThreadIs(false);
}

ChipModel::Trigger Fe1600ChipModel::trigger(U32 block, bool busy) {
  U32 const address = Fe1600::cfgRegAddr(block);
  U32 const value = load(address);
  if (busy) {
    // Any host write changes the value (it never writes done): the transfer is over.
    if (value != startValue_[block]) return Trigger::stop;
    // The same value may also be a new start: the host's abort, the next programming and its
    // start, all written between two looks, leave a start word that reads as before. A block
    // programmed for another transfer under an unchanged start word was started again. The
    // start word is the host's last write of a start: read once more after the programming,
    // still unchanged, it shows that programming complete.
    Transfer const now = programming(block).transfer;
    if (now == startTransfer_[block] || load(address) != value) return Trigger::none;
  } else {
    if ((value & kAbort) && !(value & kDone)) return Trigger::stop;
    if (!(value & kEnabled) || (value & (kAbort | kDone | kError))) return Trigger::none;
  }
  startValue_[block] = value;
  startTransfer_[block] = programming(block).transfer;
  return Trigger::start;
}

ChipModel::Programming Fe1600ChipModel::programming(U32 block) const {
  U32 const cfg = load(Fe1600::cfgRegAddr(block));
  Programming p;
  Transfer& t = p.transfer;
  t.toHost = block == Fe1600::kReadBlock;
  t.hostAddress = load(Fe1600::hostMemAddrRegAddr(block));
  t.sbusAddress = load(Fe1600::sbusAddrRegAddr(block));
  t.entries = load(Fe1600::entryCountRegAddr(block));
  t.entryBytes = Fe1600::kCfgBeats.get(cfg) * 4;
  if ((cfg & ~Fe1600::kCfgDefinedBits) != 0 || t.entryBytes == 0 ||
      !hostRangeValid(t.hostAddress, U64{t.entries} * t.entryBytes))
    p.rejectBits = kError;
  return p;
}

void Fe1600ChipModel::started(U32) {}

bool Fe1600ChipModel::ended(U32 block, bool error, U32) {
  U32 const start = startValue_[block];
  return exchange(Fe1600::cfgRegAddr(block), start, start | kDone | (error ? kError : 0));
}

void Fe1600ChipModel::stopped(U32 block, bool) {
  U32 const address = Fe1600::cfgRegAddr(block);
  U32 const value = load(address);
  // Only an abort shows; a plain rewrite is the host beginning its next start.
  if (value & kAbort) exchange(address, value, value | kDone | kError);
}

std::vector<U32> Fe1600ChipModel::registerAddresses() const {
  std::vector<U32> addresses;
  for (U32 block = 0; block < Fe1600::kBlocks; ++block)
    for (U32 offset = 0; offset <= Fe1600::kCfgOffset; offset += 4)
      addresses.push_back(Fe1600::blockBase(block) + offset);
  return addresses;
}

}  // namespace Hardware::Sim
