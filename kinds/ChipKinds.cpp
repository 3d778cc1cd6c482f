/*
 * Builds one constant table with a record for each chip kind and answers lookups in it by name.
 * The small templates and functions ahead of the table adapt each chip's own factories, register
 * fields and block rules to the common members of ChipKind. Callers get views of or pointers into
 * the table itself, which has static storage, so these stay valid while the program runs.
 */
#include "kinds/ChipKinds.h"

#include <array>

#include "chipham/AradCmicDmaChipHam.h"
#include "chipham/Fe1600CmicDmaChipHam.h"
#include "chipham/Fe3200CmicDmaChipHam.h"
#include "platform/AradConstants.h"
#include "platform/Fe1600Constants.h"
#include "platform/Fe3200Constants.h"
#include "sim/AradChipModel.h"
#include "sim/Fe1600ChipModel.h"
#include "sim/Fe3200ChipModel.h"

namespace Hardware::Kinds {

namespace {

// The chip's factory is a template argument, so each instantiation is a plain function whose
// address fits ChipKind::model. The wrapper is needed because a pointer to a function returning
// Ptr<M> does not convert to one returning Ptr<ChipModel>; the returned pointer itself does.
template <class M, Zel::Ptr<M> (*make)(std::string const&, Zel::Ptr<DmaMemoryRegion> const&,
                                       Sim::ChipModelSettings const&)>
Zel::Ptr<Sim::ChipModel> model(std::string const& path, Zel::Ptr<DmaMemoryRegion> const& dma,
                               Sim::ChipModelSettings const& settings) {
  return make(path, dma, settings);
}

template <class H, Zel::Ptr<H> (*make)(Zel::Name const&, Zel::Ptr<Fru::HamImpl> const&)>
Zel::Ptr<Sand::SandCmicDmaChipHam> ham(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& impl) {
  return make(name, impl);
}

// The largest entry a field counting 32-bit words can express.
constexpr Zel::U32 maxEntryOf(Sand::RegisterField words) {
  // Shifting the mask down gives the largest count the field holds. Arad's five-bit repWords gives
  // 31 words, so 124 bytes; its reqWords is as wide, so the limit holds for writes too.
  return (words.mask >> words.shift) * 4;
}

// The Arad files a table under the request's own block; the FE1600 names none (its model keeps
// block 0), and the FE3200 HAM programs its one destination port.
Zel::U32 sameBlock(Zel::U8 block) {
  return block;
}
Zel::U32 blockZero(Zel::U8) {
  return 0;
}
Zel::U32 fe3200Port(Zel::U8) {
  return Sand::Fe3200Constants::kDport;
}

// The host buffer address register of every channel the register map has.
constexpr auto kAradHeld = [] {
  constexpr Zel::U32 cmics = (Sim::AradChipModel::kWindowBytes - Sand::AradConstants::kCmicBase) /
                             Sand::AradConstants::kCmicStride;
  std::array<Zel::U32, std::size_t{cmics} * Sand::AradConstants::kChannels> a{};
  for (Zel::U32 c = 0; c < cmics; ++c)
    for (Zel::U32 ch = 0; ch < Sand::AradConstants::kChannels; ++ch)
      a[std::size_t{c} * Sand::AradConstants::kChannels + ch] =
          Sand::AradConstants::cmicHostMemStartRegAddr(c, ch);
  return a;
}();
constexpr Zel::U32 kFe1600Held[] = {
    Sand::Fe1600Constants::hostMemAddrRegAddr(Sand::Fe1600Constants::kReadBlock),
    Sand::Fe1600Constants::hostMemAddrRegAddr(Sand::Fe1600Constants::kWriteBlock)};
constexpr Zel::U32 kFe3200Held[] = {
    Sand::Fe3200Constants::hostMemAddrRegAddr(Sand::Fe3200Constants::kReadChannel),
    Sand::Fe3200Constants::hostMemAddrRegAddr(Sand::Fe3200Constants::kWriteChannel)};

// In each record tableBlock must equal what tableBlockOf returns for requestBlock: 5 gives 5 for
// arad, and 0 gives kDport for fe3200. The designated initialisers have to follow the member order
// of ChipKind.
ChipKind const kKinds[] = {
    {.name = "arad",
     .title = "Arad",
     .windowBytes = Sim::AradChipModel::kWindowBytes,
     .maxEntrySize = maxEntryOf(Sand::AradConstants::kRequestRepWords),
     .requestBlock = 5,
     .tableBlock = 5,
     .tableBlockOf = &sameBlock,
     .heldRegisters = kAradHeld,
     .model = &model<Sim::AradChipModel, &Sim::AradChipModel::AradChipModelIs>,
     .ham = &ham<Sand::AradCmicDmaChipHam, &Sand::aradCmicDmaChipHamFactory>},
    {.name = "fe1600",
     .title = "FE1600",
     .windowBytes = Sim::Fe1600ChipModel::kWindowBytes,
     .maxEntrySize = maxEntryOf(Sand::Fe1600Constants::kCfgBeats),
     .requestBlock = 0,
     .tableBlock = 0,
     .tableBlockOf = &blockZero,
     .heldRegisters = kFe1600Held,
     .model = &model<Sim::Fe1600ChipModel, &Sim::Fe1600ChipModel::Fe1600ChipModelIs>,
     .ham = &ham<Sand::Fe1600CmicDmaChipHam, &Sand::fe1600CmicDmaChipHamFactory>},
    {.name = "fe3200",
     .title = "FE3200",
     .windowBytes = Sim::Fe3200ChipModel::kWindowBytes,
     .maxEntrySize = maxEntryOf(Sand::Fe3200Constants::kReqBeats),
     .requestBlock = 0,
     .tableBlock = Sand::Fe3200Constants::kDport,
     .tableBlockOf = &fe3200Port,
     .heldRegisters = kFe3200Held,
     .model = &model<Sim::Fe3200ChipModel, &Sim::Fe3200ChipModel::Fe3200ChipModelIs>,
     .ham = &ham<Sand::Fe3200CmicDmaChipHam, &Sand::fe3200CmicDmaChipHamFactory>},
};

}  // namespace

std::span<ChipKind const> chipKinds() {
  return kKinds;
}

ChipKind const* chipKind(std::string_view name) {
  // Iterating by reference matters, because the address returned must be that of the table's
  // record and not of a loop copy. The match is exact and case-sensitive: "arad" is found, the
  // title "Arad" is not.
  for (ChipKind const& k : kKinds)
    if (name == k.name) return &k;
  return nullptr;
}

std::vector<std::string> chipKindNames() {
  std::vector<std::string> names;
  for (ChipKind const& k : kKinds) names.emplace_back(k.name);
  return names;
}

}  // namespace Hardware::Kinds
