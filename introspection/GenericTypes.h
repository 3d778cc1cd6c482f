// The descriptors of every C++ type that the library's catalogue names: the library's own 22
// types and the outside types that their attributes use. Each is found by its full name, so
// that naming a type (in a table, a GenericValue or a test) never runs a registration; only
// X::_fwkType() and the load-time initialisers do.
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
#include "platform/ChipHam.h"
#include "platform/CmicDmaRequest.h"
#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"
#include "platform/HamImpl.h"
#include "runtime/Clock.h"
#include "runtime/GenericValue.h"

// Outside types.
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaRequestKey, "Hardware::Sand::CmicDmaRequestKey");
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaRequest, "Hardware::Sand::CmicDmaRequest");
ZEL_GENERIC_TYPE(Hardware::Sand::CmicSbusAddr, "Hardware::Sand::CmicSbusAddr");
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaOperation, "Hardware::Sand::CmicDmaOperation");
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaOperResult, "Hardware::Sand::CmicDmaOperResult");
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaRequestConfig, "Hardware::Sand::CmicDmaRequestConfig");
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaRequestConfigDir,
                 "Hardware::Sand::CmicDmaRequestConfigDir");
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaRequestStatusDir,
                 "Hardware::Sand::CmicDmaRequestStatusDir");
ZEL_GENERIC_TYPE(Zel::Clock, "Zel::Clock");
ZEL_GENERIC_TYPE(Fru::HamImpl, "Fru::HamImpl");
ZEL_GENERIC_TYPE(Hardware::ChipHam, "Hardware::ChipHam");

// The engine's source.
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaCompletedLog, "Hardware::Sand::CmicDmaCompletedLog");
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaRequestSm, "Hardware::Sand::CmicDmaRequestSm");
ZEL_GENERIC_TYPE(Hardware::Sand::CmicDmaSm, "Hardware::Sand::CmicDmaSm");

// The chip HAMs' source.
ZEL_GENERIC_TYPE(Hardware::Sand::SandCmicDmaChipHam, "Hardware::Sand::SandCmicDmaChipHam");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe1600CmicDmaCfgReg, "Hardware::Sand::Fe1600CmicDmaCfgReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe1600CmicSlamDmaCfgReg,
                 "Hardware::Sand::Fe1600CmicSlamDmaCfgReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe1600CmicTableDmaCfgReg,
                 "Hardware::Sand::Fe1600CmicTableDmaCfgReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe1600CmicDmaChipHam, "Hardware::Sand::Fe1600CmicDmaChipHam");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe3200CmicDmaCfgReg, "Hardware::Sand::Fe3200CmicDmaCfgReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe3200CmicDmaReqReg, "Hardware::Sand::Fe3200CmicDmaReqReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe3200CmicDmaStatusReg, "Hardware::Sand::Fe3200CmicDmaStatusReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe3200CmicSlamDmaCfgReg,
                 "Hardware::Sand::Fe3200CmicSlamDmaCfgReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe3200CmicTableDmaCfgReg,
                 "Hardware::Sand::Fe3200CmicTableDmaCfgReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe3200CmicTableDmaReqReg,
                 "Hardware::Sand::Fe3200CmicTableDmaReqReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe3200CmicSlamDmaReqReg,
                 "Hardware::Sand::Fe3200CmicSlamDmaReqReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe3200CmicDmaOpcodeReg, "Hardware::Sand::Fe3200CmicDmaOpcodeReg");
ZEL_GENERIC_TYPE(Hardware::Sand::Fe3200CmicDmaChipHam, "Hardware::Sand::Fe3200CmicDmaChipHam");
ZEL_GENERIC_TYPE(Hardware::Sand::AradCmicDmaOpcodeReg, "Hardware::Sand::AradCmicDmaOpcodeReg");
ZEL_GENERIC_TYPE(Hardware::Sand::AradCmicDmaControlReg, "Hardware::Sand::AradCmicDmaControlReg");
ZEL_GENERIC_TYPE(Hardware::Sand::AradCmicDmaRequestReg, "Hardware::Sand::AradCmicDmaRequestReg");
ZEL_GENERIC_TYPE(Hardware::Sand::AradCmicDmaStatusReg, "Hardware::Sand::AradCmicDmaStatusReg");
ZEL_GENERIC_TYPE(Hardware::Sand::AradCmicDmaChipHam, "Hardware::Sand::AradCmicDmaChipHam");
