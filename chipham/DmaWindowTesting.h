// The tests' hold on the chip HAMs' DMA memory window. The HAMs ask the DMA memory service for
// the window until it reports one and never again after that, for the life of the process; a
// test that installs a window of its own (tests/support/ChipHamTesting.h's DmaWindowScope) makes
// them ask afresh with udmaRangeCacheClear(). Not installed: no program but the tests may undo
// what the range check has learnt. libcmicdma.so keeps the clearing inside, hidden
// (dmaWindowCacheClear); udmaRangeCacheClear() is exported by libcmicdma_dev.so alone, the same
// objects with DmaWindowTesting.cpp beside them, which the tests, the fuzz harnesses and the
// benchmarks link instead of libcmicdma.so.
#pragma once

#include "cmicdma/Export.h"

namespace Hardware::Sand {

// Forgets the cached window, as at process start: the next range check asks the service again.
CMICDMA_EXPORT void udmaRangeCacheClear();

// What udmaRangeCacheClear() does, inside the library: no other library or program can call it.
CMICDMA_NO_EXPORT void dmaWindowCacheClear();

}  // namespace Hardware::Sand
