// The one list of the library's catalogue: its types, by the source file that registers
// them, each source's types in registration order, the engine's source first. Everything that
// names the types is derived from these lists: their GenericType declarations
// (introspection/GenericTypes.h), each source's registration, load time and .zel.type section
// bytes (runtime/CatalogueSource.h), and the expectations of the tests and the fuzzers
// (kCatalogueSources, kCatalogueTypeNames).
//
// Each list is an X-macro: CMICDMA_..._TYPES(X) expands X(Name) for every type Name of namespace
// Hardware::Sand, in order.
#pragma once

#include <span>

// The engine's source (SandCmicDmaSmIntrospection.cpp).
#define CMICDMA_SAND_CMIC_DMA_SM_TYPES(X) \
  X(CmicDmaCompletedLog)                  \
  X(CmicDmaRequestSm)                     \
  X(CmicDmaSm)

// The chip HAMs' source (SandCmicDmaChipHamIntrospection.cpp).
#define CMICDMA_SAND_CMIC_DMA_CHIP_HAM_TYPES(X) \
  X(SandCmicDmaChipHam)                         \
  X(Fe1600CmicDmaCfgReg)                        \
  X(Fe1600CmicSlamDmaCfgReg)                    \
  X(Fe1600CmicTableDmaCfgReg)                   \
  X(Fe1600CmicDmaChipHam)                       \
  X(Fe3200CmicDmaCfgReg)                        \
  X(Fe3200CmicDmaReqReg)                        \
  X(Fe3200CmicDmaStatusReg)                     \
  X(Fe3200CmicSlamDmaCfgReg)                    \
  X(Fe3200CmicTableDmaCfgReg)                   \
  X(Fe3200CmicTableDmaReqReg)                   \
  X(Fe3200CmicSlamDmaReqReg)                    \
  X(Fe3200CmicDmaOpcodeReg)                     \
  X(Fe3200CmicDmaChipHam)                       \
  X(AradCmicDmaOpcodeReg)                       \
  X(AradCmicDmaControlReg)                      \
  X(AradCmicDmaRequestReg)                      \
  X(AradCmicDmaStatusReg)                       \
  X(AradCmicDmaChipHam)

// Every type of the library, in the order in which the two sources register them.
#define CMICDMA_CATALOGUE_TYPES(X) \
  CMICDMA_SAND_CMIC_DMA_SM_TYPES(X) CMICDMA_SAND_CMIC_DMA_CHIP_HAM_TYPES(X)

// A type's full name, as its descriptor, its table and the .zel.type section give it.
#define CMICDMA_CATALOGUE_FULL_NAME(T) "Hardware::Sand::" #T

// Appends type T to a template argument list: CatalogueSource<&init LIST(this)>.
#define CMICDMA_CATALOGUE_TYPE_ARGUMENT(T) , ::Hardware::Sand::T

namespace Hardware::Sand {

#define CMICDMA_CATALOGUE_TYPE_NAME(T) #T,
#define CMICDMA_CATALOGUE_TYPE_FULL_NAME(T) CMICDMA_CATALOGUE_FULL_NAME(T),

// The short names of every type ("CmicDmaSm"), in registration order.
inline constexpr char const* kCatalogueTypeNames[] = {
    CMICDMA_CATALOGUE_TYPES(CMICDMA_CATALOGUE_TYPE_NAME)};
// Each source's full names ("Hardware::Sand::CmicDmaSm"), in registration order.
inline constexpr char const* kSandCmicDmaSmTypes[] = {
    CMICDMA_SAND_CMIC_DMA_SM_TYPES(CMICDMA_CATALOGUE_TYPE_FULL_NAME)};
inline constexpr char const* kSandCmicDmaChipHamTypes[] = {
    CMICDMA_SAND_CMIC_DMA_CHIP_HAM_TYPES(CMICDMA_CATALOGUE_TYPE_FULL_NAME)};

#undef CMICDMA_CATALOGUE_TYPE_NAME
#undef CMICDMA_CATALOGUE_TYPE_FULL_NAME

// One source of the catalogue: the name under which it registers and its types.
struct CatalogueSourceTypes {
  char const* name;
  std::span<char const* const> types;  // full names, in registration order
};
inline constexpr CatalogueSourceTypes kSandCmicDmaSmSource{"SandCmicDmaSm", kSandCmicDmaSmTypes};
inline constexpr CatalogueSourceTypes kSandCmicDmaChipHamSource{"SandCmicDmaChipHam",
                                                                kSandCmicDmaChipHamTypes};
// The sources in the order in which they run at load time.
inline constexpr CatalogueSourceTypes kCatalogueSources[] = {kSandCmicDmaSmSource,
                                                             kSandCmicDmaChipHamSource};

}  // namespace Hardware::Sand
