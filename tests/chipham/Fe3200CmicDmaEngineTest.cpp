// The FE3200 HAM driven by the DMA engine: the shared end-to-end suite
// (FeCmicDmaEngineTests.h) over Fe3200Traits, whose result register is the status register of the
// direction's channel.
#include "Fe3200CmicDmaTestTraits.h"
#include "FeCmicDmaEngineTests.h"

namespace Hardware::Sand::FeTest {

INSTANTIATE_TYPED_TEST_SUITE_P(Fe3200, FeCmicDmaEngineTest, Fe3200Traits);

}  // namespace Hardware::Sand::FeTest
