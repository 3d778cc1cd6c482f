// AllocationCounter: counts the heap allocations of the runtime's test binary.
//
// The binary replaces the global operator new (in its own source file, so that no caller sees
// the definitions inline); every allocation of the process goes through it. A test reads
// allocations() before and after the code that must not allocate.
#pragma once

#include <cstdint>

namespace ZelTest {

std::uint64_t allocations();

}  // namespace ZelTest
