// The tests' hold on the DMA memory window (DmaWindowTesting.h), in libcmicdma_dev.so alone.
#include "chipham/DmaWindowTesting.h"

namespace Hardware::Sand {

void udmaRangeCacheClear() {
  dmaWindowCacheClear();
}

}  // namespace Hardware::Sand
