// AllocationCounter: counts the heap allocations of a test or benchmark binary.
//
// A binary that compiles AllocationCounter.cpp replaces the global operator new (in its own
// source file, so that no caller sees the definitions inline); every allocation of the process,
// the library's included, goes through it. allocations() is the count so far: read it before
// and after the code that must not allocate.
#pragma once

#include <cstdint>

namespace AllocationCounter {

std::uint64_t allocations();

}  // namespace AllocationCounter
