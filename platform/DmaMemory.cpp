/*
 * Keeps the DMA window in two process-wide atomics, which are stored and loaded one after the
 * other.
 */
#include "platform/DmaMemory.h"

#include <atomic>

namespace {
std::atomic<std::uint32_t> windowBase{0};
std::atomic<std::uint32_t> windowEnd{0};
}  // namespace

extern "C" void dmamem_get_limits(std::uint32_t* base, std::uint32_t* end) {
  // Either pointer may be null when the caller wants just one limit.
  if (base != nullptr) *base = windowBase.load();
  if (end != nullptr) *end = windowEnd.load();
}

namespace Hardware {

void dmaMemoryWindowIs(std::uint32_t base, std::uint32_t end) {
  windowBase.store(base);
  windowEnd.store(end);
}

}  // namespace Hardware
