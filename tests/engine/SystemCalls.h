// Control over the system calls the engine makes, for the engine tests. The test binary
// defines nanosleep and sigaction itself; they forward to the C library unless a test asks
// otherwise: nanosleep can record the requested sleep and return at once (no test waits for
// time), and the n-th sigaction call for SIGBUS can be made to fail. Heap allocations are
// counted by tests/support/AllocationCounter.cpp, compiled into the same binary.
#pragma once

#include <time.h>

#include <vector>

namespace Hardware::Test::SystemCalls {

// While on, nanosleep records each request here and returns 0 without sleeping.
void sleepCaptureIs(bool on);
std::vector<timespec> const& sleeps();

// The n-th sigaction call for SIGBUS from now (1 = the next one) fails with `error`; 0 = none.
void sigactionFailureIs(int n, int error);
// How many sigaction calls so far installed an action for SIGBUS (failed ones included).
int sigbusInstalls();

}  // namespace Hardware::Test::SystemCalls
