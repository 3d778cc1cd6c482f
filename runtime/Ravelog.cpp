// Ravelog's writer: call-site registration, records into the mapped ring, opening and closing,
// and keeping the ring whole while other processes change its file (see Ravelog.h). The
// reader is RavelogScan.cpp; the file's layout is RavelogFile.h.
#include "runtime/Ravelog.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "runtime/Clock.h"
#include "runtime/Exception.h"
#include "runtime/RavelogFile.h"

namespace Zel {

namespace {

using namespace RavelogFile;

// A check of the ring's file (its size, its path) is made at the first record after this many
// records or after the coarse clock's next second, whichever comes first.
constexpr U32 kCheckEvery = 1024;
// The largest sequence number a continued ring may hold (a writer of a billion records a
// second takes 146 years to reach it).
constexpr U64 kLastSeq = U64{1} << 62;

// ---------------------------------------------------------------------------------------------
// The SIGBUS handler. A store into the mapping of a file that another process cut (truncated,
// shrunk) raises SIGBUS at the first page the file no longer reaches. The handler owns no jump
// point: when the fault is in the ring's mapping it puts anonymous memory in the place of the
// pages past the file's end, so the store that faulted completes there, and it raises a flag
// that the writer looks at after each record. The page the file now ends in stays: what the
// writer stores past the end in it is kept there, for restore() to put back. Every other
// SIGBUS goes to the action that was in force before the ring's. The range and the descriptor
// are lock-free atomics, read in the handler; they change only under the writer's lock, by the
// thread that holds it, which is also the only thread that touches the mapping.

std::atomic<unsigned char*> gRingBase{nullptr};
std::atomic<std::size_t> gRingBytes{0};
std::atomic<int> gRingFd{-1};
volatile sig_atomic_t gRingFaulted = 0;
std::size_t gPageBytes = 4096;  // set when the handler is installed
struct sigaction gBefore;       // the action in force when the ring's handler was installed
bool gInstalled = false;        // under the writer's lock

static_assert(std::atomic<unsigned char*>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

// Passes a SIGBUS that is not the ring's to the action in force before the ring's handler.
void forward(int sig, siginfo_t* info, void* context) {
  bool const sent = info == nullptr || info->si_code <= 0;
  if (gBefore.sa_handler != SIG_DFL && gBefore.sa_handler != SIG_IGN) {
    if ((gBefore.sa_flags & SA_SIGINFO) != 0) {
      gBefore.sa_sigaction(sig, info, context);
    } else {
      gBefore.sa_handler(sig);
    }
    return;
  }
  if (gBefore.sa_handler == SIG_IGN && sent) return;
  // The default action (a fault cannot be ignored): it is put back, and the signal comes again
  // when this handler returns: a fault by itself, a sent one raised here (blocked until then).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  if (sent) raise(SIGBUS);
}

// Takes a fault in the ring's mapping: puts memory in the place of the pages past the file's
// end (from the faulting page on, when `info` says where the fault was) and raises the flag.
// Returns whether the fault was the ring's and was taken.
bool takeRingFault(siginfo_t const* info) {
  unsigned char* const base = gRingBase.load(std::memory_order_acquire);
  std::size_t const bytes = gRingBytes.load(std::memory_order_acquire);
  bool ours = false;
  std::size_t from = 0;  // the first byte of the mapping to replace
  if (base != nullptr) {
    struct stat st;
    int const fd = gRingFd.load(std::memory_order_acquire);
    std::size_t const size = fd >= 0 && ::fstat(fd, &st) == 0
                                 ? static_cast<std::size_t>(std::max<off_t>(st.st_size, 0))
                                 : 0;
    from = std::min((size + gPageBytes - 1) / gPageBytes * gPageBytes, bytes);
    if (info != nullptr && info->si_code > 0) {
      auto const at = reinterpret_cast<std::uintptr_t>(info->si_addr);
      auto const start = reinterpret_cast<std::uintptr_t>(base);
      ours = at >= start && at - start < bytes;
      if (ours) from = std::min(from, (at - start) / gPageBytes * gPageBytes);
    } else {
      // Sent rather than raised by a fault: a guard that took one of the ring's faults and
      // passes it on by raising it again (runtime/SigbusGuard.h does), or a process's kill. A
      // ring whose file is now shorter than its mapping is where that fault was.
      ours = size < bytes;
    }
  }
  if (ours &&
      (from == bytes || ::mmap(base + from, bytes - from, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)) {
    gRingFaulted = 1;
    return true;
  }
  return false;
}

void onSigbus(int sig, siginfo_t* info, void* context) {
  int const savedErrno = errno;
  if (!takeRingFault(info)) forward(sig, info, context);
  errno = savedErrno;
}

// The holder of the writer's lock (State::owner), for a handler that asks whether the thread it
// runs on is inside a write; set once, before the first ring is published.
std::atomic<pthread_t> const* gOwner = nullptr;

// Installs the ring's handler once per process; it stays (with no ring it passes everything
// on). Returns 0 or an errno value.
int installHandler() {
  if (gInstalled) return 0;
  if (long const page = ::sysconf(_SC_PAGESIZE); page > 0)
    gPageBytes = static_cast<std::size_t>(page);
  struct sigaction before;
  if (sigaction(SIGBUS, nullptr, &before) != 0) return errno;
  gBefore = before;
  struct sigaction own {};
  own.sa_sigaction = &onSigbus;
  own.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&own.sa_mask);
  if (sigaction(SIGBUS, &own, nullptr) != 0) return errno;
  gInstalled = true;
  return 0;
}

bool ringFaulted() {
  std::atomic_signal_fence(std::memory_order_seq_cst);  // after every store into the mapping
  return gRingFaulted != 0;
}

// ---------------------------------------------------------------------------------------------
// The writer's state, under its lock.

struct State {
  std::mutex mutex;
  std::atomic<pthread_t> owner{};       // the thread holding `mutex`, or none
  std::deque<Descriptor> descriptors;   // this process's call sites; index = id - 1
  std::vector<U32> fileIds;             // their ids in the open file (0: no room left there)
  std::vector<Descriptor> fileDescs;    // the descriptors the open file holds; index = id - 1
  std::vector<unsigned char> descArea;  // the bytes of the file's descriptor area in use
  std::string path;                     // of the open ring, absolute
  int fd = -1;                          // open, holding the ring's write lock
  dev_t dev = 0;
  ino_t ino = 0;
  unsigned char* map = nullptr;
  std::size_t mapBytes = 0;
  U32 slotCount = 0;
  U64 nextSeq = 1;    // this writer's own count: the header holds a copy
  U32 nextIndex = 0;  // (nextSeq - 1) % slotCount
  U32 sinceCheck = 0;
  time_t checkAt = 0;     // coarse clock's second of the next check
  bool detached = false;  // the mapping is memory, not the file, until a check puts it back
  bool tookOver = false;  // the lock was taken over from a write cut off by a jump
  bool forkLocked = false;
  std::atomic<bool> active{false};
  std::atomic<U64> written{0};
  bool envChecked = false;
};

void afterForkChild();

State& state() {
  static State* s = [] {
    auto* made = new State();  // outlives every static writer
    gOwner = &made->owner;
    ::pthread_atfork(
        [] {
          State& st = state();
          st.forkLocked = !pthread_equal(st.owner.load(), pthread_self());
          if (st.forkLocked) st.mutex.lock();
        },
        [] {
          State& st = state();
          if (st.forkLocked) st.mutex.unlock();
        },
        &afterForkChild);
    return made;
  }();
  return *s;
}

// The writer's lock. A thread that finds it held by itself lost a write of its own to a jump
// out of a SIGBUS handler (another's, which took a fault in the ring for its own, or one the
// ring could not take): that write's frame is gone, so the lock is taken over and the ring
// checked before it is used.
class Hold {
 public:
  explicit Hold(State& s) : s_(s) {
    pthread_t const me = pthread_self();
    if (pthread_equal(s.owner.load(std::memory_order_relaxed), me)) {
      s.tookOver = true;
    } else {
      s.mutex.lock();
      s.owner.store(me, std::memory_order_relaxed);
    }
  }
  ~Hold() {
    s_.owner.store(pthread_t{}, std::memory_order_relaxed);
    s_.mutex.unlock();
  }
  Hold(Hold const&) = delete;
  Hold& operator=(Hold const&) = delete;

 private:
  State& s_;
};

Header* header(State& s) {
  return reinterpret_cast<Header*>(s.map);
}

time_t coarseSeconds() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return t.tv_sec;
}

void publish(State& s) {
  gRingFd.store(s.fd, std::memory_order_release);
  gRingBytes.store(s.mapBytes, std::memory_order_release);
  gRingBase.store(s.map, std::memory_order_release);
}

void unpublish() {
  gRingBase.store(nullptr, std::memory_order_release);
  gRingBytes.store(0, std::memory_order_release);
  gRingFd.store(-1, std::memory_order_release);
  gRingFaulted = 0;
}

// Writes the header's fields from the writer's state, each only where it differs (a store
// dirties the page).
void stampHeader(State& s) {
  Header want{};
  std::memcpy(want.magic, kMagic, sizeof kMagic);
  want.version = kVersion;
  want.slotSize = kSlotBytes;
  want.slotCount = s.slotCount;
  want.descBytes = static_cast<U32>(s.descArea.size());
  want.nextSeq = s.nextSeq;
  want.writerPid = static_cast<U32>(::getpid());
  if (std::memcmp(s.map, &want, sizeof want) != 0) std::memcpy(s.map, &want, sizeof want);
  unsigned char* const area = s.map + kHeaderBytes;
  if (!s.descArea.empty() && std::memcmp(area, s.descArea.data(), s.descArea.size()) != 0)
    std::memcpy(area, s.descArea.data(), s.descArea.size());
}

// Gives each call site registered since the last call its id in the open file: the id of the
// same descriptor when the file has it already (a continued ring), else a new one appended.
void flushDescriptors(State& s) {
  if (s.map == nullptr) return;
  while (s.fileIds.size() < s.descriptors.size()) {
    Descriptor const& d = s.descriptors[s.fileIds.size()];
    auto const known = std::find_if(s.fileDescs.begin(), s.fileDescs.end(),
                                    [&](Descriptor const& f) { return sameDescriptor(f, d); });
    if (known != s.fileDescs.end()) {
      s.fileIds.push_back(static_cast<U32>(known - s.fileDescs.begin() + 1));
      continue;
    }
    std::size_t const at = s.descArea.size();
    U32 const id = static_cast<U32>(s.fileDescs.size() + 1);
    Descriptor stored;
    if (!appendDescriptor(s.descArea, id, d, &stored)) {  // full: its records decode without text
      s.fileIds.push_back(0);
      continue;
    }
    std::memcpy(s.map + kHeaderBytes + at, s.descArea.data() + at, s.descArea.size() - at);
    std::atomic_ref<U32>(header(s)->descBytes)
        .store(static_cast<U32>(s.descArea.size()), std::memory_order_release);
    s.fileDescs.push_back(std::move(stored));
    s.fileIds.push_back(id);
  }
}

// Reserves the blocks of bytes [0, total) so that no later store into the mapping can meet a
// full filesystem. Where the filesystem cannot reserve, the bytes are written instead: those
// the file has are written back as they are, the rest as zeros. Returns 0 or an errno value.
int reserveBlocks(int fd, U64 size, U64 total) {
  int const e = ::posix_fallocate(fd, 0, static_cast<off_t>(total));
  if (e != EOPNOTSUPP && e != ENOTSUP) return e;
  std::vector<char> chunk(std::size_t{64} * 1024);
  for (U64 off = 0; off < total; off += chunk.size()) {
    std::size_t const n = static_cast<std::size_t>(std::min<U64>(chunk.size(), total - off));
    std::fill(chunk.begin(), chunk.end(), '\0');
    if (off < size && ::pread(fd, chunk.data(), n, static_cast<off_t>(off)) < 0) return errno;
    for (std::size_t done = 0; done < n;) {
      ssize_t const w = ::pwrite(fd, chunk.data() + done, n - done, static_cast<off_t>(off + done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : ENOSPC;
      done += static_cast<std::size_t>(w);
    }
  }
  return 0;
}

// Lets go of the ring open now; `active` stays as it is, so that while one ring replaces
// another, records wait for the lock instead of being dropped.
void closeLocked(State& s, bool keepFd = false) {
  unpublish();
  if (s.map != nullptr) ::munmap(s.map, s.mapBytes);
  if (s.fd >= 0 && !keepFd) ::close(s.fd);  // the lock goes with it
  s.fd = -1;
  s.map = nullptr;
  s.mapBytes = 0;
  s.slotCount = 0;
  s.detached = false;
  s.fileIds.clear();
  s.fileDescs.clear();
  s.descArea.clear();
}

// The fork's child shares the parent's open ring, its mapping and its locked file, but is not
// its writer: it lets go of them (the lock stays the parent's) and drops its records until it
// opens a ring of its own.
void afterForkChild() {
  State& s = state();
  s.active.store(false);
  unpublish();
  if (s.map != nullptr) ::munmap(s.map, s.mapBytes);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.map = nullptr;
  s.mapBytes = 0;
  s.fileIds.clear();
  s.fileDescs.clear();
  s.descArea.clear();
  s.owner.store(pthread_t{});
  if (s.forkLocked) s.mutex.unlock();
}

bool allZero(unsigned char const* p, std::size_t n) {
  return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
}

// Puts the ring back into its file after another process cut the file (truncated or shrank
// it) under the mapping: the file gets its size and its blocks back, it is mapped again, and
// what the cut took of the header and the descriptor area is written again from what this
// writer holds. What the writer stored past the cut in the page the file ends in is put back
// (giving the file its size back zeroes it); slots past that page come back empty, and a
// record the cut went through that did not come back whole is emptied. Records keep their
// numbers. False when the file cannot be given its size back (no space left, an error): the
// writer then drops its records until a later check succeeds.
bool restore(State& s) {
  std::vector<unsigned char> tail;
  for (int attempt = 0; attempt < 3; ++attempt) {
    gRingFaulted = 0;
    struct stat st;
    if (::fstat(s.fd, &st) != 0) return false;
    U64 const size = static_cast<U64>(st.st_size);
    U64 const pageEnd =
        std::min<U64>((size + gPageBytes - 1) / gPageBytes * gPageBytes, s.mapBytes);
    if (size < pageEnd) tail.assign(s.map + size, s.map + pageEnd);  // the page is still there
    if (size < s.mapBytes && reserveBlocks(s.fd, size, s.mapBytes) != 0) return false;
    // A mapping of its own, so that the one in place stays until this one stands.
    void* const m = ::mmap(nullptr, s.mapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, s.fd, 0);
    if (m == MAP_FAILED) return false;
    unsigned char* const old = s.map;
    s.map = static_cast<unsigned char*>(m);
    publish(s);
    ::munmap(old, s.mapBytes);
    if (size < pageEnd)
      std::memcpy(s.map + size, tail.data(), static_cast<std::size_t>(pageEnd - size));
    if (size > kSlotsOffset && size < s.mapBytes && (size - kSlotsOffset) % kSlotBytes != 0) {
      U64 const start = kSlotsOffset + (size - kSlotsOffset) / kSlotBytes * kSlotBytes;
      SlotHead head;
      std::memcpy(&head, s.map + start, sizeof head);
      std::size_t const kept = static_cast<std::size_t>(size - start);
      std::size_t const usedEnd =
          head.bytes <= kPayloadBytes ? sizeof(SlotHead) + head.bytes : kSlotBytes;
      if (usedEnd > kept && allZero(s.map + size, usedEnd - kept))
        std::memset(s.map + start, 0, sizeof(U64));
    }
    stampHeader(s);
    if (!ringFaulted()) return true;  // else cut again while it was put back
  }
  return false;
}

// Whether the open ring's file is whole and still the file at the ring's path: a file cut
// short is put back (restore()); a path that names another file or none (the ring was
// replaced, renamed or removed) is opened as the ring from now on, as ravelogOpen() continues
// a ring, when it can be; when it cannot (not a ring, another writer's), the writer stays with
// the file it has. The header and the descriptors are written again where they differ.
void openLocked(State& s, std::string const& path, std::size_t bytes, RavelogOpenMode mode);

void checkFile(State& s) {
  s.sinceCheck = 0;
  s.checkAt = coarseSeconds() + 1;
  s.tookOver = false;
  struct stat st;
  bool const known = ::fstat(s.fd, &st) == 0;
  if (known && (static_cast<U64>(st.st_size) < s.mapBytes || s.detached || ringFaulted()))
    s.detached = !restore(s);
  // A file with no name left may have passed its inode's number on to the one at the path.
  struct stat at;
  bool const moved = (known && st.st_nlink == 0) || ::stat(s.path.c_str(), &at) != 0 ||
                     at.st_dev != s.dev || at.st_ino != s.ino;
  if (moved) {
    try {
      std::string const path = s.path;
      openLocked(s, path, s.mapBytes, RavelogOpenMode::kContinue);
    } catch (RangeException const&) {
      // The ring stays where it is.
    }
  }
  if (s.map != nullptr && !s.detached) {
    stampHeader(s);
    if (ringFaulted()) s.detached = !restore(s);
  }
}

// After a registration or an open has stored into the mapping: a cut met there is mended.
void mendAfterStores(State& s) {
  if (s.map != nullptr && ringFaulted()) s.detached = !restore(s);
}

// Which process holds the lock on `fd`'s file, as far as its header says (the lock itself,
// an open file description's, names none): " (pid N, its command's name)", or "".
std::string holderOf(int fd) {
  Header h{};
  if (!preadAll(fd, &h, sizeof h, 0) || std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 ||
      h.writerPid == 0)
    return "";
  pid_t const pid = static_cast<pid_t>(h.writerPid);
  if (::kill(pid, 0) != 0 && errno != EPERM) return "";  // gone: not the holder
  std::string name;
  if (FILE* comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "r")) {
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, comm) != nullptr) name = buf;
    std::fclose(comm);
  }
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return " (pid " + std::to_string(pid) + (name.empty() ? "" : ", " + name) + ")";
}

struct Opened {
  int fd;
  bool created;
  bool reused;  // the ring open now: its descriptor and its lock serve
  struct stat st;
};

// Opens the file at `path` for reading and writing (a missing one is created) and takes its
// write lock, which an open file description holds until it is closed. A file another writer
// holds is refused; so is one that is not a regular file. The path is checked to name the
// locked file still (a writer that failed may have removed the file it made, between this
// open and this lock).
Opened openAndLock(State& s, std::string const& path) {
  auto fail = [&](std::string const& why) { return RangeException("ravelog: " + path + why); };
  for (int attempt = 0;; ++attempt) {
    bool created = true;
    // O_NONBLOCK: opening a FIFO must not wait for a peer before it is refused.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) throw RangeException("ravelog: cannot open " + path + ": " + std::strerror(errno));
    Fd owned(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) throw fail(std::string(": cannot stat: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw fail(" is not a regular file; it is left as it is");
    if (s.fd >= 0 && st.st_dev == s.dev && st.st_ino == s.ino) return {s.fd, false, true, st};
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      if (errno == EAGAIN || errno == EACCES)
        throw fail(" is being written by another process" + holderOf(fd) + "; it is left as it is");
      throw fail(std::string(": cannot lock: ") + std::strerror(errno) + "; it is left as it is");
    }
    struct stat at;
    if (::stat(path.c_str(), &at) == 0 && at.st_dev == st.st_dev && at.st_ino == st.st_ino) {
      if (::fstat(fd, &st) != 0) throw fail(std::string(": cannot stat: ") + std::strerror(errno));
      return {owned.release(), created, false, st};
    }
    if (attempt == 3) throw fail(" was replaced each time it was opened; it is left as it is");
  }
}

// Closes the file of a failed open: removes the file when this open created it, and gives a
// file it found back its size when a reservation grew it (what was there is never touched).
class OpenGuard {
 public:
  OpenGuard(Opened const& f, std::string const& path) : f_(f), path_(path) {}
  ~OpenGuard() {
    if (done_) return;
    struct stat st;
    if (f_.created) {
      ::unlink(path_.c_str());
    } else if (::fstat(f_.fd, &st) == 0 && static_cast<U64>(st.st_size) > size_) {
      [[maybe_unused]] int const r = ::ftruncate(f_.fd, static_cast<off_t>(size_));
    }
    if (!f_.reused) ::close(f_.fd);
  }
  void done() { done_ = true; }

 private:
  Opened f_;
  std::string path_;
  U64 size_ = static_cast<U64>(f_.st.st_size);
  bool done_ = false;
};

std::string absolute(std::string const& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return path;
  return std::string(buf) + "/" + path;
}

void openLocked(State& s, std::string const& path, std::size_t bytes, RavelogOpenMode mode) {
  auto fail = [&](std::string const& why) { return RangeException("ravelog: " + path + why); };
  if (int const e = installHandler(); e != 0)
    throw fail(std::string(": cannot install the ring's SIGBUS handler: ") + std::strerror(e));
  Opened const f = openAndLock(s, path);
  OpenGuard guard(f, path);
  U64 const size = static_cast<U64>(f.st.st_size);

  // What a continued ring holds is read through the descriptor: the file may be cut under
  // this open, and a read meets that as a short read, not a fault.
  Header found{};
  bool continuing = false;
  std::vector<unsigned char> area;
  std::vector<Descriptor> descs;
  U64 newest = 0;
  if (size > 0) {
    if (::pread(f.fd, &found, sizeof found, 0) < 0)  // a shorter file is refused by its size
      throw fail(std::string(": cannot read: ") + std::strerror(errno));
    std::string const problem = ringProblem(found, size);
    if (!problem.empty()) throw fail(" " + problem + "; it is left as it is");
    continuing = mode == RavelogOpenMode::kContinue;
  }
  if (continuing) {
    area.resize(found.descBytes);
    std::vector<unsigned char> window(std::size_t{256} * kSlotBytes);
    bool const read = preadAll(f.fd, area.data(), area.size(), kHeaderBytes) && [&] {
      for (U64 i = 0; i < found.slotCount; i += 256) {
        std::size_t const n = static_cast<std::size_t>(std::min<U64>(256, found.slotCount - i));
        if (!preadAll(f.fd, window.data(), n * kSlotBytes, kSlotsOffset + i * kSlotBytes))
          return false;
        for (std::size_t k = 0; k < n; ++k) {
          U64 seq;
          std::memcpy(&seq, window.data() + k * kSlotBytes, sizeof seq);
          if (seq != 0 && (seq - 1) % found.slotCount == i + k) newest = std::max(newest, seq);
        }
      }
      return true;
    }();
    if (!read)
      throw fail(std::string(": cannot read: ") +
                 (errno ? std::strerror(errno) : "it was cut short while it was opened"));
    // Numbers no writer reaches (a damaged header or slot): going on from there would run out.
    if (std::max(found.nextSeq, newest) > kLastSeq)
      throw fail(" has sequence numbers beyond any a writer gives out; it is left as it is");
    std::size_t stoppedAt = 0;
    descs = parseDescriptors(area.data(), area.size(), &stoppedAt);
    area.resize(stoppedAt);  // what follows a damaged entry is not used
  }

  std::size_t const slots = continuing ? found.slotCount
                            : bytes > kSlotsOffset + kSlotBytes
                                ? (bytes - kSlotsOffset) / kSlotBytes
                                : 1;
  if (slots > std::numeric_limits<U32>::max())
    throw fail(": " + std::to_string(bytes) + " bytes is more than a ring can hold");
  std::size_t const total = ringBytesFor(slots);
  if (int const e = reserveBlocks(f.fd, size, total); e != 0)
    throw RangeException("ravelog: cannot reserve " + std::to_string(total) + " bytes for " + path +
                         ": " + std::strerror(e));
  if (size > total && ::ftruncate(f.fd, static_cast<off_t>(total)) != 0)  // a fresh, smaller ring
    throw fail(std::string(": cannot size: ") + std::strerror(errno));
  void* m = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, 0);
  if (m == MAP_FAILED) throw fail(std::string(": cannot map: ") + std::strerror(errno));
  guard.done();

  closeLocked(s, f.reused);
  s.fd = f.fd;
  s.dev = f.st.st_dev;
  s.ino = f.st.st_ino;
  s.path = absolute(path);
  s.map = static_cast<unsigned char*>(m);
  s.mapBytes = total;
  s.slotCount = static_cast<U32>(slots);
  publish(s);
  if (continuing) {
    // Sequence numbers go on from the newest record, also when the writer died between
    // taking a number and storing its record; the slots of numbers so taken hold older
    // records than the ring does and are emptied.
    U64 const next = std::max(found.nextSeq, newest + 1);
    for (U64 n = newest + 1; n < next && n <= newest + slots; ++n)
      std::memset(s.map + kSlotsOffset + ((n - 1) % slots) * kSlotBytes, 0, sizeof(U64));
    s.nextSeq = next;
    s.descArea = std::move(area);
    s.fileDescs = std::move(descs);
  } else {
    std::memset(s.map, 0, total);
    s.nextSeq = 1;
  }
  s.nextIndex = static_cast<U32>((s.nextSeq - 1) % slots);
  s.sinceCheck = 0;
  s.checkAt = coarseSeconds() + 1;
  stampHeader(s);
  flushDescriptors(s);
  mendAfterStores(s);
  s.active.store(true);
}

void checkEnvironment(State& s) {
  if (s.envChecked) return;
  s.envChecked = true;
  char const* path = std::getenv("ZEL_RAVELOG");
  if (path == nullptr || *path == '\0') return;
  try {
    openLocked(s, path, 1 << 20, RavelogOpenMode::kContinue);
  } catch (RangeException const& e) {
    std::fprintf(stderr, "ZEL_RAVELOG ignored: %s\n", e.what());
  }
}

// A barrier between two stores into the mapping, for a reader on another processor (x86 keeps
// the order of stores by itself, so there it only keeps the compiler's order).
inline void storesInOrder() {
#if defined(__x86_64__) || defined(__i386__)
  std::atomic_signal_fence(std::memory_order_seq_cst);
#else
  std::atomic_thread_fence(std::memory_order_release);
#endif
}

// Stores one record in the next slot: its number first as 0 (a reader skips the slot while
// it is rewritten), then its contents, then its number.
void storeRecord(State& s, Seconds time, U32 id, std::initializer_list<RavelogArg> args) {
  U64 const seq = s.nextSeq++;
  unsigned char* const slot = s.map + kSlotsOffset + std::size_t{s.nextIndex} * kSlotBytes;
  if (++s.nextIndex == s.slotCount) s.nextIndex = 0;
  header(s)->nextSeq = s.nextSeq;
  U32 const fileId = id >= 1 && id <= s.fileIds.size() ? s.fileIds[id - 1] : 0;
  SlotHead head{0, time, fileId, 0, 0};
  std::memcpy(slot, &head, sizeof head);
  storesInOrder();  // the 0 is seen before the contents
  unsigned char* p = slot + sizeof(SlotHead);
  std::size_t used = 0;
  for (RavelogArg const& a : args) {
    if (a.isString()) {
      if (used + 3 > kPayloadBytes) break;
      std::size_t const room = kPayloadBytes - used - 3;
      U16 const len = static_cast<U16>(std::min(a.string().size(), room));
      p[used] = 's';
      std::memcpy(p + used + 1, &len, 2);
      std::memcpy(p + used + 3, a.string().data(), len);
      used += 3 + len;
    } else {
      if (used + 9 > kPayloadBytes) break;
      S64 const v = a.integer();
      p[used] = a.beyondS64() ? 'u' : 'i';
      std::memcpy(p + used + 1, &v, 8);
      used += 9;
    }
    ++head.argc;
  }
  head.bytes = static_cast<U16>(used);
  std::memcpy(slot + offsetof(SlotHead, argc), &head.argc, 2);
  std::memcpy(slot + offsetof(SlotHead, bytes), &head.bytes, 2);
  std::atomic_ref<U64>(*reinterpret_cast<U64*>(slot)).store(seq, std::memory_order_release);
}

}  // namespace

U32 ravelogRegister(char const* file, int line, char const* format) {
  State& s = state();
  Hold hold(s);
  checkEnvironment(s);
  for (std::size_t i = 0; i < s.descriptors.size(); ++i) {
    Descriptor const& d = s.descriptors[i];
    if (d.line == line && d.file == file && d.format == format) return static_cast<U32>(i + 1);
  }
  s.descriptors.push_back({file, line, format});
  flushDescriptors(s);
  mendAfterStores(s);
  return static_cast<U32>(s.descriptors.size());
}

bool ravelogActive() {
  State& s = state();
  // Counted here and not in ravelogWrite, because a dropped record never gets that far. Calling
  // this twice for one record would count it twice.
  s.written.fetch_add(1, std::memory_order_relaxed);
  return s.active.load(std::memory_order_acquire);
}

U64 ravelogWritten() {
  return state().written.load(std::memory_order_relaxed);
}

void ravelogWrite(U32 id, std::initializer_list<RavelogArg> args) {
  State& s = state();
  Hold hold(s);
  if (s.map == nullptr) return;
  if (++s.sinceCheck >= kCheckEvery || s.detached || s.tookOver || coarseSeconds() >= s.checkAt)
      [[unlikely]] {
    checkFile(s);
    if (s.map == nullptr || s.detached) return;
  }
  Seconds const time = now();
  for (int attempt = 0; attempt < 2; ++attempt) {
    U64 const seq = s.nextSeq;
    U32 const index = s.nextIndex;
    storeRecord(s, time, id, args);
    if (!ringFaulted()) [[likely]]
      return;
    // The file was cut under the record, which went into the memory that took the mapping's
    // place: the ring is put back and the record stored again under its number.
    s.nextSeq = seq;
    s.nextIndex = index;
    s.detached = !restore(s);
    if (s.detached) return;
  }
}

bool ravelogTakesFault() noexcept {
  // The lock's holder is set before the writer touches the mapping and cleared after, by the
  // thread itself: on this thread, a fault while it is this thread's is a store of its write.
  // pthread_self() reads the thread's own descriptor, which is safe in a handler.
  if (gRingBase.load(std::memory_order_acquire) == nullptr || gOwner == nullptr) return false;
  if (!pthread_equal(gOwner->load(std::memory_order_relaxed), pthread_self())) return false;
  int const savedErrno = errno;
  bool const taken = takeRingFault(nullptr);
  errno = savedErrno;
  return taken;
}

void ravelogOpen(std::string const& path, std::size_t bytes, RavelogOpenMode mode) {
  State& s = state();
  Hold hold(s);
  s.envChecked = true;
  openLocked(s, path, bytes, mode);
}

void ravelogClose() {
  State& s = state();
  Hold hold(s);
  s.active.store(false);
  closeLocked(s);
}

}  // namespace Zel
