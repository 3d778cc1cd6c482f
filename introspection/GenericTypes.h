// The descriptors of every C++ type that the library's catalogue names: the library's own
// types (introspection/CatalogueTypes.h lists them) and the outside types that their
// attributes use. Each is found by its full name, so that naming a type (in a table, a
// GenericValue or a test) never runs a registration; only X::_fwkType() and the load-time
// initialisers do.
#pragma once

#include "chipham/AradCmicDmaChipHam.h"
#include "chipham/AradCmicDmaRegisters.h"
#include "chipham/Fe1600CmicDmaChipHam.h"
#include "chipham/Fe1600CmicDmaRegisters.h"
#include "chipham/Fe3200CmicDmaChipHam.h"
#include "chipham/Fe3200CmicDmaRegisters.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "engine/CmicDmaCompletedLog.h"
#include "engine/CmicDmaRequestSm.h"
#include "engine/CmicDmaSm.h"
#include "introspection/CatalogueTypes.h"
#include "platform/ChipHam.h"
#include "platform/CmicDmaRequest.h"
#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"
#include "platform/HamImpl.h"
#include "runtime/Clock.h"
#include "runtime/GenericValue.h"

// Outside types.
ZEL_GENERIC_TYPE_OF(Hardware::Sand::CmicDmaRequestKey);
ZEL_GENERIC_TYPE_OF(Hardware::Sand::CmicDmaRequest);
ZEL_GENERIC_TYPE_OF(Hardware::Sand::CmicSbusAddr);
ZEL_GENERIC_TYPE_OF(Hardware::Sand::CmicDmaOperation);
ZEL_GENERIC_TYPE_OF(Hardware::Sand::CmicDmaOperResult);
ZEL_GENERIC_TYPE_OF(Hardware::Sand::CmicDmaRequestConfig);
ZEL_GENERIC_TYPE_OF(Hardware::Sand::CmicDmaRequestConfigDir);
ZEL_GENERIC_TYPE_OF(Hardware::Sand::CmicDmaRequestStatusDir);
ZEL_GENERIC_TYPE_OF(Zel::Clock);
ZEL_GENERIC_TYPE_OF(Fru::HamImpl);
ZEL_GENERIC_TYPE_OF(Hardware::ChipHam);

// The library's own types, from the catalogue's list.
#define CMICDMA_GENERIC_TYPE(T) ZEL_GENERIC_TYPE(Hardware::Sand::T, CMICDMA_CATALOGUE_FULL_NAME(T));
CMICDMA_CATALOGUE_TYPES(CMICDMA_GENERIC_TYPE)
#undef CMICDMA_GENERIC_TYPE
