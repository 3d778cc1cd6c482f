// AllocCounter: counts heap allocations of the benchmark process.
//
// The benchmark binary replaces the global operator new; every allocation of the process,
// the library's included, goes through it. allocations() is the count so far; a benchmark
// reads it before and after the code it measures.
#pragma once

#include <cstdint>

namespace Bench {

std::uint64_t allocations();

}  // namespace Bench
