#include "kinds/ChipKinds.h"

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

ChipKind const kKinds[] = {
    {"arad", "Arad", Sim::AradChipModel::kWindowBytes,
     maxEntryOf(Sand::AradConstants::kRequestRepWords), 5, 5, &sameBlock,
     &model<Sim::AradChipModel, &Sim::AradChipModel::AradChipModelIs>,
     &ham<Sand::AradCmicDmaChipHam, &Sand::aradCmicDmaChipHamFactory>},
    {"fe1600", "FE1600", Sim::Fe1600ChipModel::kWindowBytes,
     maxEntryOf(Sand::Fe1600Constants::kCfgBeats), 0, 0, &blockZero,
     &model<Sim::Fe1600ChipModel, &Sim::Fe1600ChipModel::Fe1600ChipModelIs>,
     &ham<Sand::Fe1600CmicDmaChipHam, &Sand::fe1600CmicDmaChipHamFactory>},
    {"fe3200", "FE3200", Sim::Fe3200ChipModel::kWindowBytes,
     maxEntryOf(Sand::Fe3200Constants::kReqBeats), 0, Sand::Fe3200Constants::kDport, &fe3200Port,
     &model<Sim::Fe3200ChipModel, &Sim::Fe3200ChipModel::Fe3200ChipModelIs>,
     &ham<Sand::Fe3200CmicDmaChipHam, &Sand::fe3200CmicDmaChipHamFactory>},
};

}  // namespace

std::span<ChipKind const> chipKinds() {
  return kKinds;
}

ChipKind const* chipKind(std::string_view name) {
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
