#include "agent/StopSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace Agent {

namespace {

// Lock-free atomics, not a volatile sig_atomic_t: the handler may run on any thread of the
// process (a chip model's device thread among them) while the activity thread reads.
std::atomic<int> firstSignal{0};
std::atomic<int> signals{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler needs lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler needs lock-free atomics");
static_assert(std::atomic<pthread_t>::is_always_lock_free,
              "a signal handler needs lock-free atomics");

// The thread that made the StopSignals object: the activity thread, whose blocking read must
// be interrupted. A signal that another thread took (one that did not block it: a thread of a
// library, or of a sanitizer's runtime) is counted there and passed on to this one, marked so
// that it is not counted twice.
std::atomic<pthread_t> activityThread{};
std::atomic<bool> activityThreadKnown{false};
std::atomic<int> passedOn{0};
// The pipe whose read end turns readable at a stop signal; -1 while no object lives.
std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};

extern "C" void onStopSignal(int signal) {
  bool const onActivity =
      !activityThreadKnown.load() || pthread_equal(pthread_self(), activityThread.load()) != 0;
  if (onActivity) {
    int pending = passedOn.load();
    while (pending > 0 && !passedOn.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) return;  // counted where it arrived
  }
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  signals.fetch_add(1);
  if (int const fd = wakeWrite.load(); fd >= 0) {
    int const saved = errno;
    char const byte = 1;
    (void)!::write(fd, &byte, 1);  // a full pipe is readable already
    errno = saved;
  }
  if (!onActivity) {
    passedOn.fetch_add(1);
    pthread_kill(activityThread.load(), signal);
  }
}

}  // namespace

StopSignals::StopSignals() {
  activityThread.store(pthread_self());
  activityThreadKnown.store(true);
  passedOn.store(0);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    // Never 0, 1 or 2: with one of them closed the pipe would take its place, and the shell
    // would wait for input on its own pipe.
    for (int& fd : fds)
      if (fd <= 2) {
        int const high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = high;
      }
    wakeRead.store(fds[0]);
    wakeWrite.store(fds[1]);
  }
  struct sigaction stop {};
  stop.sa_handler = &onStopSignal;
  sigemptyset(&stop.sa_mask);
  stop.sa_flags = 0;  // no SA_RESTART: a blocking read returns EINTR
  for (int i = 0; i < 3; ++i) ::sigaction(kStop[i], &stop, &stop_[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int i = 0; i < 2; ++i) ::sigaction(kIgnored[i], &ignore, &ignored_[i]);
}

StopSignals::~StopSignals() {
  for (int i = 0; i < 3; ++i) ::sigaction(kStop[i], &stop_[i], nullptr);
  activityThreadKnown.store(false);
  for (int i = 0; i < 2; ++i) ::sigaction(kIgnored[i], &ignored_[i], nullptr);
  for (std::atomic<int>* fd : {&wakeWrite, &wakeRead})
    if (int const f = fd->exchange(-1); f >= 0) ::close(f);
}

int StopSignals::wakeFd() {
  return wakeRead.load();
}

StopAwareInput::int_type StopAwareInput::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  for (;;) {
    if (StopSignals::received() != 0) throw InputFailed(kStopped);
    pollfd fds[2] = {{.fd = fd_, .events = POLLIN, .revents = 0},
                     {.fd = StopSignals::wakeFd(), .events = POLLIN, .revents = 0}};
    int const ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw InputFailed(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (fds[1].revents != 0) {
      if (StopSignals::received() != 0) throw InputFailed(kStopped);
      // What was received was forgotten since (StopSignals::reset): the pipe is emptied.
      char drained[64];
      while (::read(fds[1].fd, drained, sizeof drained) > 0) {
      }
    }
    if (fds[0].revents == 0) continue;
    ssize_t const n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0)
      throw InputFailed(std::string("cannot read standard input: ") + std::strerror(errno));
    if (n == 0) return traits_type::eof();
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(*gptr());
  }
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t stop;
  sigemptyset(&stop);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, s);
  ::pthread_sigmask(SIG_BLOCK, &stop, &previous_);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void reserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened for the other direction: using it fails as the closed one did (EBADF).
    int const placeholder = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
    if (placeholder >= 0 && placeholder != fd) ::close(placeholder);
  }
}

int StopSignals::received() {
  return firstSignal.load();
}

int StopSignals::count() {
  return signals.load();
}

void StopSignals::reset() {
  firstSignal.store(0);
  signals.store(0);
}

}  // namespace Agent
