// The Ravelog ring file's layout, shared by its writer (Ravelog.cpp) and its reader
// (RavelogScan.cpp): the fixed parts' sizes, the header and slot head as stored, the descriptor
// entries, and the checks that tell a ring of ours from any other file. Runtime/Ravelog.h
// describes the format; nothing here touches a file except the small read helpers at the end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/Types.h"

namespace Zel::RavelogFile {

inline constexpr char kMagic[8] = {'Z', 'E', 'L', 'R', 'A', 'V', 'E', '1'};
inline constexpr U32 kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 4096;
inline constexpr std::size_t kDescBytes = std::size_t{64} * 1024;
inline constexpr std::size_t kSlotBytes = 256;
inline constexpr std::size_t kSlotsOffset = kHeaderBytes + kDescBytes;

// The header's first bytes; the rest of its 4096 bytes is zero. writerPid was added after the
// first rings were written: an older file has 0 there, and an older reader never looks at it.
struct Header {
  char magic[8];
  U32 version;
  U32 slotSize;
  U32 slotCount;
  U32 descBytes;
  U64 nextSeq;
  U32 writerPid;  // the process that last opened the ring for writing
  U32 zero;       // the rest of the header is zero; named so that the struct has no padding
};
static_assert(sizeof(Header) == 40);

struct SlotHead {
  U64 seq;
  double time;
  U32 id;
  U16 argc;
  U16 bytes;
};
inline constexpr std::size_t kPayloadBytes = kSlotBytes - sizeof(SlotHead);

struct Descriptor {
  std::string file;
  int line;
  std::string format;
};

inline bool sameDescriptor(Descriptor const& a, Descriptor const& b) {
  return a.line == b.line && a.file == b.file && a.format == b.format;
}

inline U64 ringBytesFor(U64 slots) {
  return kSlotsOffset + slots * kSlotBytes;
}

// Why a file of `size` bytes starting with `h` is not a ring this code can use, or "" when it
// is one. A ring's header promises exactly its file's size.
std::string ringProblem(Header const& h, U64 size);

// Parses a descriptor area of `used` bytes. The writer stores ids 1, 2, 3... in order; the
// walk stops at anything else, and `stoppedAt` says where (or equals `used`).
std::vector<Descriptor> parseDescriptors(unsigned char const* area, std::size_t used,
                                         std::size_t* stoppedAt);

// Appends the stored form of descriptor `id` (its texts cut to what an entry holds) to `area`
// when it fits in the descriptor area; returns the descriptor as stored, or false.
bool appendDescriptor(std::vector<unsigned char>& area, U32 id, Descriptor const& d,
                      Descriptor* stored);

// Reads exactly n bytes at off; false at end of file or on an error (errno says which, 0 for
// the end of the file).
bool preadAll(int fd, void* buf, std::size_t n, U64 off);

// Closes its descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(Fd const&) = delete;
  Fd& operator=(Fd const&) = delete;
  int get() const { return fd_; }
  // Closes the one it has and takes `fd`.
  void reset(int fd);
  // Gives up the descriptor without closing it.
  int release() {
    int const fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace Zel::RavelogFile
