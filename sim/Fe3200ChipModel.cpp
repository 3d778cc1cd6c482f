#include "sim/Fe3200ChipModel.h"

#include "platform/Fe3200Constants.h"

namespace Hardware::Sim {

namespace {

namespace Fe3200 = Hardware::Sand::Fe3200Constants;

// The model's own mark in a configuration value that it has taken the host's write: a bit our
// layout leaves undefined, which the host never writes.
constexpr U32 kTaken = 0x80000000u;
constexpr U32 kDone = Fe3200::kStatusDone.mask;
constexpr U32 kError = Fe3200::kStatusError.mask;

// The byte count of `beats` words, a partial last word allowed, whose dlen is `dlen`; 0 when
// there is none.
U32 entryBytesOf(U32 beats, U32 dlen) {
  if (beats == 0) return 0;
  for (U32 n = 4 * beats - 3; n <= 4 * beats; ++n)
    if (Fe3200::kOpcodeDlen.get(Fe3200::kOpcodeDlen.replaced(0, n)) == dlen) return n;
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
    : ChipModel(windowPath, kWindowBytes, Fe3200::kChannels, dmaMemory, settings) {
  static_assert(Fe3200::channelBase(Fe3200::kChannels) <= kWindowBytes);
}

Fe3200ChipModel::~Fe3200ChipModel() {
  // Done here because virtual calls no longer reach this class's overrides once its destructor has
  // ended.
  deviceThreadIs(false);
}

ChipModel::Trigger Fe3200ChipModel::trigger(U32 ch, bool busy) {
  U32 const address = Fe3200::cfgRegAddr(ch);
  U32 const cfg = load(address);
  if (cfg & kTaken) return Trigger::none;
  if (Fe3200::kCfgAbort.isSet(cfg)) {
    exchange(address, cfg, cfg | kTaken);
    return Trigger::stop;
  }
  if (Fe3200::kCfgEnabled.isSet(cfg))
    return exchange(address, cfg, cfg | kTaken) ? Trigger::start : Trigger::none;
  // The host has begun to reprogram the channel: whatever ran is over.
  return busy ? Trigger::stop : Trigger::none;
}

ChipModel::Programming Fe3200ChipModel::programming(U32 ch) const {
  U32 const cfg = load(Fe3200::cfgRegAddr(ch));
  U32 const request = load(Fe3200::reqRegAddr(ch));
  U32 const opcodeReg = load(Fe3200::opcodeRegAddr(ch));
  Programming p;
  Transfer& t = p.transfer;
  t.toHost = ch == Fe3200::kReadChannel;
  t.block = Fe3200::kOpcodeDport.get(opcodeReg);
  t.entries = load(Fe3200::entryCountRegAddr(ch));
  t.sbusAddress = load(Fe3200::sbusAddrRegAddr(ch));
  t.hostAddress = load(Fe3200::hostMemAddrRegAddr(ch));
  // The read channel takes the plain count, the write channel the shifted one; any other
  // request bit is a wrong beat count.
  auto const beats = t.toHost ? Fe3200::kReqPlainBeats : Fe3200::kReqBeats;
  bool const requestClean = (request & ~beats.mask) == 0;
  t.entryBytes =
      requestClean ? entryBytesOf(beats.get(request), Fe3200::kOpcodeDlen.get(opcodeReg)) : 0;
  if (Fe3200::kCfgMode.isSet(cfg)) p.rejectBits |= kError;
  if (Fe3200::kOpcodeOpcode.get(opcodeReg) != Fe3200::opcodeOf(ch))
    p.rejectBits |= kError | Fe3200::kStatusWrongOpcode.mask;
  if (t.entryBytes == 0)
    p.rejectBits |= kError | Fe3200::kStatusWrongBeatCount.mask;
  else if (!hostRangeValid(t.hostAddress, U64{t.entries} * t.entryBytes))
    p.rejectBits |=
        kError | (t.toHost ? Fe3200::kStatusHostMemWrErr.mask : Fe3200::kStatusHostMemRdErr.mask);
  return p;
}

void Fe3200ChipModel::started(U32 ch) {
  store(Fe3200::statusRegAddr(ch), Fe3200::kStatusActive.mask | Fe3200::kStatusSbusDmaActive.mask);
}

bool Fe3200ChipModel::ended(U32 ch, bool error, U32 detailBits) {
  store(Fe3200::statusRegAddr(ch), kDone | (error ? kError | detailBits : 0));
  return true;
}

void Fe3200ChipModel::stopped(U32 ch, bool wasBusy) {
  if (wasBusy) store(Fe3200::statusRegAddr(ch), kDone | kError);
}

std::vector<U32> Fe3200ChipModel::registerAddresses() const {
  std::vector<U32> addresses;
  for (U32 ch = 0; ch < Fe3200::kChannels; ++ch)
    for (U32 offset = 0; offset <= Fe3200::kStatusOffset; offset += 4)
      addresses.push_back(Fe3200::channelBase(ch) + offset);
  return addresses;
}

}  // namespace Hardware::Sim
