/*
 * Reads, compares and replaces the process's SIGBUS action, and produces a real bus error on
 * demand. touchPulledCard reads a page with no file data behind it; under catchSigbus the signal
 * enters jumpBack, which resumes at the saved jump point. The action is process-wide, so scopes
 * must end in the reverse order they began.
 */
#include "SigbusTesting.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "PulledCard.h"

namespace Hardware::Test {

namespace {

// The jump skips the normal return from the handler, so SIGBUS gets unblocked only because
// catchSigbus's sigsetjmp saved the mask.
void jumpBack(int) {
  siglongjmp(SigbusCatcher::jumpPoint, 1);
}

[[noreturn]] void fail(char const* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

struct sigaction currentSigbusAction() {
  struct sigaction a {};
  sigaction(SIGBUS, nullptr, &a);
  return a;
}

bool sameHandler(struct sigaction const& a, struct sigaction const& b) {
  // The two handler fields may share storage; SA_SIGINFO tells which one is meaningful.
  bool const aInfo = (a.sa_flags & SA_SIGINFO) != 0;
  bool const bInfo = (b.sa_flags & SA_SIGINFO) != 0;
  if (aInfo != bInfo) return false;
  return aInfo ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

bool sameAction(struct sigaction const& a, struct sigaction const& b) {
  if (!sameHandler(a, b)) return false;
  if ((a.sa_flags & ~kSaRestorer) != (b.sa_flags & ~kSaRestorer)) return false;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&a.sa_mask, s) != sigismember(&b.sa_mask, s)) return false;
  return true;
}

SigbusActionScope::SigbusActionScope(void (*handler)(int), int flags,
                                     std::initializer_list<int> masked) {
  struct sigaction a {};
  a.sa_handler = handler;
  a.sa_flags = flags;
  sigemptyset(&a.sa_mask);
  for (int s : masked) sigaddset(&a.sa_mask, s);
  if (sigaction(SIGBUS, &a, &previous_) != 0) fail("SigbusActionScope: sigaction");
}

SigbusActionScope::~SigbusActionScope() {
  sigaction(SIGBUS, &previous_, nullptr);
}

struct sigaction const& SigbusCatcher::action() {
  static struct sigaction const a = [] {
    struct sigaction s {};
    s.sa_handler = jumpBack;
    sigemptyset(&s.sa_mask);
    return s;
  }();
  return a;
}

Zel::U32 volatile* pulledCardPage() {
  static Zel::U32 volatile* const page = [] {
    long const size = ::sysconf(_SC_PAGESIZE);
    int const fd = ::memfd_create("pulled-card", 0);
    if (fd < 0) fail("pulledCardPage: memfd_create");
    if (::ftruncate(fd, size) != 0) fail("pulledCardPage: ftruncate");
    void* const p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) fail("pulledCardPage: mmap");
    // Cutting the file to zero bytes leaves the mapped page wholly past its end, so reading it
    // raises SIGBUS, not SIGSEGV.
    if (::ftruncate(fd, 0) != 0) fail("pulledCardPage: ftruncate");
    ::close(fd);
    return static_cast<Zel::U32 volatile*>(p);
  }();
  return page;
}

void touchPulledCard() {
  // The page's static is initialised before this read faults, so a jump out cannot leave it half
  // built.
  Zel::U32 const value = *pulledCardPage();  // raises SIGBUS
  (void)value;
}

}  // namespace Hardware::Test
