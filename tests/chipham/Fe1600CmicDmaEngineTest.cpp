// The FE1600 HAM driven by the DMA engine: the shared end-to-end suite
// (FeCmicDmaEngineTests.h) over Fe1600Traits, whose result register is the configuration register
// of the direction's block.
#include "Fe1600CmicDmaTestTraits.h"
#include "FeCmicDmaEngineTests.h"

namespace Hardware::Sand::FeTest {

INSTANTIATE_TYPED_TEST_SUITE_P(Fe1600, FeCmicDmaEngineTest, Fe1600Traits);

}  // namespace Hardware::Sand::FeTest
