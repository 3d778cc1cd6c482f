#include "runtime/Ravelog.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "runtime/Clock.h"
#include "runtime/Exception.h"

namespace Zel {

namespace {

constexpr char kMagic[8] = {'Z', 'E', 'L', 'R', 'A', 'V', 'E', '1'};
constexpr U32 kVersion = 1;
constexpr std::size_t kHeaderBytes = 4096;
constexpr std::size_t kDescBytes = std::size_t{64} * 1024;
constexpr std::size_t kSlotBytes = 256;

struct Header {
  char magic[8];
  U32 version;
  U32 slotSize;
  U32 slotCount;
  U32 descBytes;
  U64 nextSeq;
};

struct SlotHead {
  U64 seq;
  double time;
  U32 id;
  U16 argc;
  U16 bytes;
};
constexpr std::size_t kPayloadBytes = kSlotBytes - sizeof(SlotHead);

struct Descriptor {
  std::string file;
  int line;
  std::string format;
};

bool sameDescriptor(Descriptor const& a, Descriptor const& b) {
  return a.line == b.line && a.file == b.file && a.format == b.format;
}

struct State {
  std::mutex mutex;
  std::deque<Descriptor> descriptors;  // this process's call sites; index = id - 1
  std::vector<U32> fileIds;            // their ids in the open file (0: no room left there)
  std::vector<Descriptor> fileDescs;   // the descriptors the open file holds; index = id - 1
  unsigned char* map = nullptr;
  std::size_t mapBytes = 0;
  U32 slotCount = 0;
  std::atomic<bool> active{false};
  std::atomic<U64> written{0};
  bool envChecked = false;
};

State& state() {
  static State* s = new State();  // outlives every static writer
  return *s;
}

Header* header(State& s) {
  return reinterpret_cast<Header*>(s.map);
}

std::size_t ringBytesFor(U64 slots) {
  return kHeaderBytes + kDescBytes + static_cast<std::size_t>(slots) * kSlotBytes;
}

// Why a file of `size` bytes starting with `h` is not a ring this code can use, or "" when it
// is one. A ring's header promises exactly its file's size.
std::string ringProblem(Header const& h, U64 size) {
  if (size < kHeaderBytes + kDescBytes) return "is too short to be a ring file";
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return "is not a ring file";
  if (h.version != kVersion) return "has unknown version " + std::to_string(h.version);
  if (h.slotSize != kSlotBytes)
    return "has slot size " + std::to_string(h.slotSize) + ", not " + std::to_string(kSlotBytes);
  if (h.slotCount == 0) return "has no slots";
  if (h.descBytes > kDescBytes)
    return "claims " + std::to_string(h.descBytes) + " bytes of descriptors, more than the " +
           std::to_string(kDescBytes) + " there is room for";
  U64 const want = ringBytesFor(h.slotCount);
  if (size < want)
    return "is cut short: its header promises " + std::to_string(want) + " bytes for " +
           std::to_string(h.slotCount) + " slots, the file has " + std::to_string(size);
  if (size > want)
    return "has " + std::to_string(size - want) + " bytes beyond the last of its " +
           std::to_string(h.slotCount) + " slots";
  return "";
}

// Parses a descriptor area of `used` bytes. The writer stores ids 1, 2, 3... in order; the
// walk stops at anything else, and `stoppedAt` says where (or equals `used`).
std::vector<Descriptor> parseDescriptors(unsigned char const* area, std::size_t used,
                                         std::size_t* stoppedAt) {
  std::vector<Descriptor> out;
  std::size_t off = 0;
  while (off + 12 <= used) {
    unsigned char const* p = area + off;
    U32 id, line;
    U16 fileLen, fmtLen;
    std::memcpy(&id, p, 4);
    std::memcpy(&line, p + 4, 4);
    std::memcpy(&fileLen, p + 8, 2);
    std::memcpy(&fmtLen, p + 10, 2);
    if (off + 12 + fileLen + fmtLen > used || id != out.size() + 1) break;
    char const* text = reinterpret_cast<char const*>(p + 12);
    out.push_back(
        {std::string(text, fileLen), static_cast<int>(line), std::string(text + fileLen, fmtLen)});
    off += 12 + fileLen + fmtLen;
  }
  if (stoppedAt != nullptr) *stoppedAt = off;
  return out;
}

// Gives each call site registered since the last call its id in the open file: the id of the
// same descriptor when the file has it already (a continued ring), else a new one appended.
void flushDescriptors(State& s) {
  if (s.map == nullptr) return;
  Header* h = header(s);
  while (s.fileIds.size() < s.descriptors.size()) {
    Descriptor const& d = s.descriptors[s.fileIds.size()];
    auto const known = std::find_if(s.fileDescs.begin(), s.fileDescs.end(),
                                    [&](Descriptor const& f) { return sameDescriptor(f, d); });
    if (known != s.fileDescs.end()) {
      s.fileIds.push_back(static_cast<U32>(known - s.fileDescs.begin() + 1));
      continue;
    }
    U16 const fileLen = static_cast<U16>(std::min<std::size_t>(d.file.size(), 1024));
    U16 const fmtLen = static_cast<U16>(std::min<std::size_t>(d.format.size(), 4096));
    std::size_t const need = 12 + fileLen + fmtLen;
    if (h->descBytes + need > kDescBytes) {  // full: its records decode without text
      s.fileIds.push_back(0);
      continue;
    }
    unsigned char* p = s.map + kHeaderBytes + h->descBytes;
    U32 const id = static_cast<U32>(s.fileDescs.size() + 1);
    U32 const line = static_cast<U32>(d.line);
    std::memcpy(p, &id, 4);
    std::memcpy(p + 4, &line, 4);
    std::memcpy(p + 8, &fileLen, 2);
    std::memcpy(p + 10, &fmtLen, 2);
    std::memcpy(p + 12, d.file.data(), fileLen);
    std::memcpy(p + 12 + fileLen, d.format.data(), fmtLen);
    h->descBytes += static_cast<U32>(need);
    s.fileDescs.push_back({d.file.substr(0, fileLen), d.line, d.format.substr(0, fmtLen)});
    s.fileIds.push_back(id);
  }
}

void closeLocked(State& s) {
  s.active.store(false);
  if (s.map != nullptr) munmap(s.map, s.mapBytes);
  s.map = nullptr;
  s.mapBytes = 0;
  s.slotCount = 0;
  s.fileIds.clear();
  s.fileDescs.clear();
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

// Closes `fd` when the open fails: removes the file when this open created it, and gives a file
// it found back its size when a reservation grew it (what was there is never touched).
class OpenGuard {
 public:
  OpenGuard(int fd, std::string const& path, bool created)
      : fd_(fd), path_(path), created_(created) {}
  ~OpenGuard() {
    if (fd_ < 0) return;
    struct stat st;
    if (created_) {
      ::unlink(path_.c_str());
    } else if (sizeKnown_ && ::fstat(fd_, &st) == 0 && static_cast<U64>(st.st_size) > size_) {
      [[maybe_unused]] int const r = ::ftruncate(fd_, static_cast<off_t>(size_));
    }
    ::close(fd_);
  }
  void sizeBeforeIs(U64 size) {
    size_ = size;
    sizeKnown_ = true;
  }
  void done() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
  bool created_;
  bool sizeKnown_ = false;
  U64 size_ = 0;
};

void openLocked(State& s, std::string const& path, std::size_t bytes, RavelogOpenMode mode) {
  auto fail = [&](std::string const& why) { return RangeException("ravelog: " + path + why); };
  bool created = true;
  // O_NONBLOCK: opening a FIFO must not wait for a peer before it is refused.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) throw RangeException("ravelog: cannot open " + path + ": " + std::strerror(errno));
  OpenGuard guard(fd, path, created);
  struct stat st;
  if (::fstat(fd, &st) != 0) throw fail(std::string(": cannot stat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw fail(" is not a regular file; it is left as it is");
  U64 const size = static_cast<U64>(st.st_size);
  guard.sizeBeforeIs(size);

  Header found{};
  bool continuing = false;
  if (size > 0) {
    ssize_t const r = ::pread(fd, &found, sizeof found, 0);
    if (r < 0) throw fail(std::string(": cannot read: ") + std::strerror(errno));
    std::string const problem = ringProblem(found, size);
    if (!problem.empty()) throw fail(" " + problem + "; it is left as it is");
    continuing = mode == RavelogOpenMode::kContinue;
  }

  std::size_t const slots = continuing ? found.slotCount
                            : bytes > kHeaderBytes + kDescBytes + kSlotBytes
                                ? (bytes - kHeaderBytes - kDescBytes) / kSlotBytes
                                : 1;
  if (slots > std::numeric_limits<U32>::max())
    throw fail(": " + std::to_string(bytes) + " bytes is more than a ring can hold");
  std::size_t const total = ringBytesFor(slots);
  if (int const e = reserveBlocks(fd, size, total); e != 0)
    throw RangeException("ravelog: cannot reserve " + std::to_string(total) + " bytes for " + path +
                         ": " + std::strerror(e));
  if (size > total && ::ftruncate(fd, static_cast<off_t>(total)) != 0)  // a fresh, smaller ring
    throw fail(std::string(": cannot size: ") + std::strerror(errno));
  void* m = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) throw fail(std::string(": cannot map: ") + std::strerror(errno));
  guard.done();

  closeLocked(s);
  s.map = static_cast<unsigned char*>(m);
  s.mapBytes = total;
  s.slotCount = static_cast<U32>(slots);
  Header* h = header(s);
  if (continuing) {
    // Sequence numbers go on from the newest record, also when the writer died between
    // taking a number and storing its record.
    U64 newest = 0;
    for (std::size_t i = 0; i < slots; ++i) {
      U64 seq;
      std::memcpy(&seq, s.map + kHeaderBytes + kDescBytes + i * kSlotBytes, sizeof seq);
      newest = std::max(newest, seq);
    }
    h->nextSeq = std::max(h->nextSeq, newest + 1);
    std::size_t stoppedAt = 0;
    s.fileDescs = parseDescriptors(s.map + kHeaderBytes, h->descBytes, &stoppedAt);
    h->descBytes = static_cast<U32>(stoppedAt);  // what follows a damaged entry is not used
  } else {
    std::memset(s.map, 0, total);
    std::memcpy(h->magic, kMagic, sizeof kMagic);
    h->version = kVersion;
    h->slotSize = kSlotBytes;
    h->slotCount = s.slotCount;
    h->descBytes = 0;
    h->nextSeq = 1;
  }
  flushDescriptors(s);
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

}  // namespace

U32 ravelogRegister(char const* file, int line, char const* format) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  checkEnvironment(s);
  for (std::size_t i = 0; i < s.descriptors.size(); ++i) {
    Descriptor const& d = s.descriptors[i];
    if (d.line == line && d.file == file && d.format == format) return static_cast<U32>(i + 1);
  }
  s.descriptors.push_back({file, line, format});
  flushDescriptors(s);
  return static_cast<U32>(s.descriptors.size());
}

bool ravelogActive() {
  State& s = state();
  s.written.fetch_add(1, std::memory_order_relaxed);
  return s.active.load(std::memory_order_acquire);
}

U64 ravelogWritten() {
  return state().written.load(std::memory_order_relaxed);
}

void ravelogWrite(U32 id, std::initializer_list<RavelogArg> args) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.map == nullptr) return;
  Header* h = header(s);
  U64 const seq = h->nextSeq++;
  unsigned char* slot = s.map + kHeaderBytes + kDescBytes + ((seq - 1) % s.slotCount) * kSlotBytes;
  U32 const fileId = id >= 1 && id <= s.fileIds.size() ? s.fileIds[id - 1] : 0;
  SlotHead head{0, now(), fileId, 0, 0};
  std::memcpy(slot, &head, sizeof head);  // seq 0 while the slot is rewritten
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

void ravelogOpen(std::string const& path, std::size_t bytes, RavelogOpenMode mode) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.envChecked = true;
  openLocked(s, path, bytes, mode);
}

void ravelogClose() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  closeLocked(s);
}

std::string ravelogFormat(std::string_view format, std::vector<std::string> const& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char const c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out.push_back(c);
      continue;
    }
    if (format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < format.size() && format[j] == 'l') ++j;
    if (j < format.size() && std::strchr("sdu", format[j]) != nullptr) {
      out += next < args.size() ? args[next] : std::string("<missing>");
      ++next;
      i = j;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// A record's time is a clock reading in seconds: the monotonic clock counts from boot, a
// virtual clock from where a test set it. Anything outside this range is not a time.
constexpr double kPlausibleSeconds = 1e10;

// Decodes one slot; returns why it is damaged, or "". `descs` are the file's descriptors;
// `descsDamaged` says the area ended early, so that an unknown id is no fault of the slot.
std::string decodeSlot(unsigned char const* slot, std::size_t index, U64 nextSeq, U64 slotCount,
                       std::vector<Descriptor> const& descs, bool descsDamaged, RavelogRecord* r) {
  SlotHead head;
  std::memcpy(&head, slot, sizeof head);
  if ((head.seq - 1) % slotCount != index)
    return "sequence number " + std::to_string(head.seq) + " does not belong in this slot";
  if (head.seq >= nextSeq)
    return "sequence number " + std::to_string(head.seq) + " is not below the header's next one, " +
           std::to_string(nextSeq);
  if (head.seq + slotCount < nextSeq)
    return "sequence number " + std::to_string(head.seq) +
           " is older than the ring holds (next is " + std::to_string(nextSeq) + ")";
  if (!std::isfinite(head.time) || head.time < 0 || head.time >= kPlausibleSeconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", head.time);
    return std::string("time ") + buf + " is not a plausible time";
  }
  bool const known = head.id >= 1 && head.id <= descs.size();
  if (!known && head.id != 0 && !descsDamaged)
    return "descriptor id " + std::to_string(head.id) + " is not among the file's " +
           std::to_string(descs.size());
  if (head.bytes > kPayloadBytes)
    return "its arguments claim " + std::to_string(head.bytes) + " bytes, a slot has room for " +
           std::to_string(kPayloadBytes);
  *r = RavelogRecord{head.seq, head.time, "", 0, "", {}, ""};
  unsigned char const* p = slot + sizeof(SlotHead);
  std::size_t const bytes = head.bytes;
  std::size_t used = 0;
  for (U16 a = 0; a < head.argc; ++a) {
    std::string const which = "argument " + std::to_string(a + 1);
    if (used >= bytes)
      return "it claims " + std::to_string(head.argc) + " arguments and holds " + std::to_string(a);
    if (p[used] == 'i' || p[used] == 'u') {
      if (used + 9 > bytes)
        return which + " runs past the record's " + std::to_string(bytes) + " bytes";
      if (p[used] == 'i') {
        S64 v;
        std::memcpy(&v, p + used + 1, 8);
        r->args.push_back(std::to_string(v));
      } else {
        U64 v;
        std::memcpy(&v, p + used + 1, 8);
        r->args.push_back(std::to_string(v));
      }
      used += 9;
    } else if (p[used] == 's') {
      U16 len = 0;
      if (used + 3 <= bytes) std::memcpy(&len, p + used + 1, 2);
      if (used + 3 > bytes || used + 3 + len > bytes)
        return which + " runs past the record's " + std::to_string(bytes) + " bytes";
      r->args.emplace_back(reinterpret_cast<char const*>(p + used + 3), len);
      used += 3 + len;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "0x%02x", p[used]);
      return which + " has unknown tag " + buf;
    }
  }
  if (used != bytes)
    return std::to_string(bytes - used) + " bytes follow the last of its " +
           std::to_string(head.argc) + " arguments";
  if (known) {
    r->file = descs[head.id - 1].file;
    r->line = descs[head.id - 1].line;
    r->format = descs[head.id - 1].format;
    r->text = ravelogFormat(r->format, r->args);
  } else {
    r->text = "<unknown descriptor " + std::to_string(head.id) + ">";
  }
  return "";
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly n bytes at off; false at end of file or on an error (errno says which).
bool preadAll(int fd, void* buf, std::size_t n, U64 off) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t const r = ::pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return false;
    }
    p += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<U64>(r);
  }
  return true;
}

}  // namespace

RavelogScanSummary ravelogScan(std::string const& path,
                               std::function<void(RavelogRecord const&)> const& onRecord,
                               std::function<void(std::string const&)> const& onDamage) {
  auto fail = [&](std::string const& why) { return RangeException("ravelog: " + path + why); };
  // O_NONBLOCK: a FIFO is refused at once instead of waiting for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0)
    throw RangeException("ravelog: cannot open " + path + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    throw fail(std::string(": cannot stat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw fail(" is not a regular file");
  U64 const size = static_cast<U64>(st.st_size);
  auto readError = [&] {
    return fail(errno != 0 ? std::string(": cannot read: ") + std::strerror(errno)
                           : std::string(" changed size while it was read"));
  };

  RavelogScanSummary sum;
  auto damage = [&](std::string const& what) {
    ++sum.damaged;
    onDamage(what);
  };
  Header h{};
  if (size < kHeaderBytes + kDescBytes) throw fail(" is too short to be a ring file");
  if (!preadAll(fd.get(), &h, sizeof h, 0)) throw readError();
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) throw fail(" is not a ring file");
  if (h.version != kVersion) throw fail(" has unknown version " + std::to_string(h.version));
  if (h.slotSize != kSlotBytes)
    throw fail(" has slot size " + std::to_string(h.slotSize) + ", not " +
               std::to_string(kSlotBytes));
  if (std::string const problem = ringProblem(h, size); !problem.empty())
    damage("header: the file " + problem);

  std::vector<unsigned char> area(kDescBytes);
  if (!preadAll(fd.get(), area.data(), area.size(), kHeaderBytes)) throw readError();
  std::size_t const used = std::min<std::size_t>(h.descBytes, kDescBytes);
  std::size_t stoppedAt = 0;
  std::vector<Descriptor> const descs = parseDescriptors(area.data(), used, &stoppedAt);
  bool const descsDamaged = stoppedAt < used;
  if (descsDamaged)
    damage("descriptor area: the entry at offset " + std::to_string(stoppedAt) +
           " is damaged; records of later descriptors decode without their text");

  // Slots the file really has, walked oldest first: the slot of the next sequence number
  // holds the oldest record. Holes of a sparse file are empty slots and are not read.
  U64 const present = std::min<U64>(h.slotCount, (size - kHeaderBytes - kDescBytes) / kSlotBytes);
  if (present == 0) return sum;
  U64 const slotCount = h.slotCount;
  U64 const oldest = h.nextSeq == 0 ? 0 : (h.nextSeq - 1) % slotCount;
  U64 const start = oldest < present ? oldest : 0;  // cut short: what is left starts at 0
  U64 const base = kHeaderBytes + kDescBytes;
  constexpr std::size_t kWindowSlots = 256;
  std::vector<unsigned char> window(kWindowSlots * kSlotBytes);
  auto walk = [&](U64 from, U64 to) {
    U64 i = from;
    while (i < to) {
      off_t const data = ::lseek(fd.get(), static_cast<off_t>(base + i * kSlotBytes), SEEK_DATA);
      if (data < 0 && errno == ENXIO) return;  // nothing but holes up to the end
      if (data > 0) {
        U64 const firstWithData = (static_cast<U64>(data) - base) / kSlotBytes;
        if (firstWithData > i) {
          i = firstWithData;
          continue;
        }
      }
      std::size_t const n = static_cast<std::size_t>(std::min<U64>(kWindowSlots, to - i));
      if (!preadAll(fd.get(), window.data(), n * kSlotBytes, base + i * kSlotBytes))
        throw readError();
      for (std::size_t k = 0; k < n; ++k) {
        unsigned char const* slot = window.data() + k * kSlotBytes;
        U64 seq;
        std::memcpy(&seq, slot, sizeof seq);
        if (seq == 0) continue;  // empty, or being written when the writer stopped
        RavelogRecord r;
        std::string const why = decodeSlot(slot, static_cast<std::size_t>(i + k), h.nextSeq,
                                           slotCount, descs, descsDamaged, &r);
        if (!why.empty()) {
          damage("slot " + std::to_string(i + k) + ": " + why);
          continue;
        }
        ++sum.records;
        onRecord(r);
      }
      i += n;
    }
  };
  walk(start, present);
  walk(0, start);
  return sum;
}

std::vector<RavelogRecord> ravelogRead(std::string const& path) {
  std::vector<RavelogRecord> out;
  ravelogScan(
      path, [&](RavelogRecord const& r) { out.push_back(r); }, [](std::string const&) {});
  return out;
}

}  // namespace Zel
