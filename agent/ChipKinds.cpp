#include "agent/ChipKinds.h"

#include "chipham/AradCmicDmaChipHam.h"
#include "chipham/Fe1600CmicDmaChipHam.h"
#include "chipham/Fe3200CmicDmaChipHam.h"
#include "sim/AradChipModel.h"
#include "sim/Fe1600ChipModel.h"
#include "sim/Fe3200ChipModel.h"

namespace Agent {

namespace {

using Hardware::DmaMemoryRegion;
using Hardware::Sim::ChipModel;
using Hardware::Sim::ChipModelSettings;

template <class M, Zel::Ptr<M> (*make)(std::string const&, Zel::Ptr<DmaMemoryRegion> const&,
                                       ChipModelSettings const&)>
Zel::Ptr<ChipModel> model(std::string const& path, Zel::Ptr<DmaMemoryRegion> const& dma,
                          ChipModelSettings const& settings) {
  return make(path, dma, settings);
}

template <class H, Zel::Ptr<H> (*make)(Zel::Name const&, Zel::Ptr<Fru::HamImpl> const&)>
Zel::Ptr<Hardware::Sand::SandCmicDmaChipHam> ham(Zel::Name const& name,
                                                 Zel::Ptr<Fru::HamImpl> const& impl) {
  return make(name, impl);
}

// Entry sizes: the Arad's words-per-entry field has 5 bits (at most 31 words, 124 bytes); the
// FE chips count beats in 8 bits (at most 255 words). Blocks: the Arad takes its table block
// from the request's blockId; the FE1600 names none (its model keeps block 0), and the FE3200
// HAM programs the constant destination port 20.
ChipKind const kKinds[] = {
    {"arad", 124, 5, 5,
     &model<Hardware::Sim::AradChipModel, &Hardware::Sim::AradChipModel::AradChipModelIs>,
     &ham<Hardware::Sand::AradCmicDmaChipHam, &Hardware::Sand::aradCmicDmaChipHamFactory>},
    {"fe1600", 1020, 0, 0,
     &model<Hardware::Sim::Fe1600ChipModel, &Hardware::Sim::Fe1600ChipModel::Fe1600ChipModelIs>,
     &ham<Hardware::Sand::Fe1600CmicDmaChipHam, &Hardware::Sand::fe1600CmicDmaChipHamFactory>},
    {"fe3200", 1020, 0, 20,
     &model<Hardware::Sim::Fe3200ChipModel, &Hardware::Sim::Fe3200ChipModel::Fe3200ChipModelIs>,
     &ham<Hardware::Sand::Fe3200CmicDmaChipHam, &Hardware::Sand::fe3200CmicDmaChipHamFactory>},
};

}  // namespace

ChipKind const* chipKind(std::string const& name) {
  for (ChipKind const& k : kKinds)
    if (k.name == name) return &k;
  return nullptr;
}

std::vector<std::string> chipKindNames() {
  std::vector<std::string> names;
  for (ChipKind const& k : kKinds) names.push_back(k.name);
  return names;
}

}  // namespace Agent
