// StopSignals: SIGINT, SIGTERM and SIGHUP ask the agent to stop; they do not end the process.
//
// While an object lives, the handler of each of the three only records the signal in a
// lock-free atomic (async-signal-safe, nothing else; the handler may run on any thread), and
// the agent, which checks it before each new request and between passes of the activity loop,
// stops taking new requests, lets those in flight end or withdraws
// them, and unwinds, so that the summary so far is printed and every temporary file goes. A
// second signal cuts the wait for the requests in flight short. The handlers are installed
// without SA_RESTART, so a blocking read (the shell's stdin) returns and the shell ends too; a
// signal that another thread took is passed on to the thread that made the object, so that its
// read is the one interrupted.
// SIGPIPE and SIGXFSZ are ignored meanwhile: a closed pipe or a file-size limit turns into a
// failed write (EPIPE, EFBIG) that the agent reports, not a death that leaves files behind.
// The previous actions come back when the object goes.
#pragma once

#include <csignal>
#include <stdexcept>
#include <streambuf>

namespace Agent {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(StopSignals const&) = delete;
  StopSignals& operator=(StopSignals const&) = delete;

  // The first stop signal received, or 0.
  static int received();
  // How many stop signals were received.
  static int count();
  // For tests: forget what was received.
  static void reset();
  // A descriptor that turns readable once a stop signal has been received while an object
  // lives (the handler writes a byte to a pipe), so that a wait for input can wait for it too:
  // a signal that comes just before a blocking read would otherwise leave the read waiting.
  // -1 while no object lives.
  static int wakeFd();

 private:
  static constexpr int kStop[] = {SIGINT, SIGTERM, SIGHUP};
  static constexpr int kIgnored[] = {SIGPIPE, SIGXFSZ};
  struct sigaction stop_[3]{};
  struct sigaction ignored_[2]{};
};

// Standard input for a reader that must end on a stop signal: reads fd 0 in blocks, waiting
// with poll() on the input and on StopSignals::wakeFd(). Only a true end of the input reads as
// its end: once a stop signal was received (whether it came before the wait or during it), and
// when the input cannot be read (closed, a folder, an I/O error), it throws InputFailed
// (kStopped, or "cannot read standard input: <why>"), so that the reader can tell a cut line
// from a last line and drop it.
class InputFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StopAwareInput : public std::streambuf {
 public:
  static constexpr char const* kStopped = "stopped by a signal";
  explicit StopAwareInput(int fd = 0) : fd_(fd) {}

 protected:
  int_type underflow() override;

 private:
  int fd_;
  char buffer_[65536];
};

// Descriptors 0, 1 and 2 that are closed get a placeholder that fails every use as the closed
// one would (/dev/null opened for the other direction), so that no file the process opens
// takes their place: output meant for stdout never lands in a ring, a read of stdin never
// reads a pipe of our own. Called first thing in main().
void reserveStandardDescriptors();

// Blocks the stop signals on the calling thread for the life of the object, so that a thread
// made meanwhile (a chip model's device thread) starts with them blocked and never takes one:
// the kernel gives a process's signal to any thread that does not block it, and only the
// activity thread can act on it (a shell waiting for input must see its read interrupted).
// Signals that came meanwhile are delivered when the object goes.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(StopSignalsBlocked const&) = delete;
  StopSignalsBlocked& operator=(StopSignalsBlocked const&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace Agent
