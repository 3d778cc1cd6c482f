// The DMA memory service: the window of bus addresses that a chip may reach by DMA.
//
// dmamem_get_limits(base, end) stores the lowest bus address of the window and the first
// address past it. The window is process-wide; the host that owns DMA memory (the agent's
// memory-mapped region, or a test) sets it with dmaMemoryWindowIs. Before that both values
// are zero.
#pragma once

#include <cstdint>

#include "cmicdma/PlatformExport.h"

extern "C" CMICDMA_PLATFORM_EXPORT void dmamem_get_limits(std::uint32_t* base, std::uint32_t* end);

namespace Hardware {

CMICDMA_PLATFORM_EXPORT void dmaMemoryWindowIs(std::uint32_t base, std::uint32_t end);

}  // namespace Hardware
