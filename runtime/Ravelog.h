// Ravelog: a ring of binary event records in a memory-mapped file, so that the newest records
// survive a crash of the process.
//
// Each call site registers its descriptor (file, line, printf-like format) once, on first use,
// and then writes records of typed arguments (integers and strings). With no ring configured a
// record costs one test and is dropped. With a ring (ravelogOpen(), or ZEL_RAVELOG=path at
// start, which continues an existing ring) every record takes the next fixed-size slot,
// overwriting the oldest; descriptors are stored in the same file, so ravelogRead() decodes a
// ring file with nothing but the file.
//
// One writer per ring: the writer holds the file's write lock (an open file description's
// lock, F_OFD_SETLK) from its open to its close, and a second writer, of this process or
// another, is refused without a change to the file. The header names the writer's process,
// which the refusal repeats. A forked child lets go of its parent's ring.
//
// Another process may still change the file under the writer (truncate, shrink, replace or
// remove it). Records are stored into the mapping, and a store into pages the file no longer
// has raises SIGBUS: the ring's handler (installed at the first open; every other SIGBUS goes
// on to the action it found) puts memory in the mapping's place, so the store completes, and
// the writer then gives the file its size back, writes again what the cut took of the header
// and the descriptors, and stores the record again. After at most 1024 records or a second
// the writer also checks the file: a cut not yet met is mended the same way, and a path that
// names another file, or none, is opened as the ring from then on when it can be continued
// (a new or empty file, a ring without a writer); otherwise the writer stays with its file.
// Measured against the alternatives (a record into the mapping costs about 45 ns): a write
// through the file (pwrite) costs 460 ns a record, a check of the file's size before each
// record 290 ns, a jump point per record with the signal mask 120 ns (and still needs a
// handler); the handler costs nothing until a fault, the periodic check a few nanoseconds.
// A handler of another guard that jumps (runtime/SigbusGuard.h's, in force around a guarded
// hardware access that writes a record) first asks ravelogTakesFault(): a fault of a record
// being written on its thread is the ring's, mended the same way, and the access goes on. A
// handler that does not ask takes the fault as its own; the write it cuts off is abandoned, and
// the next record of that thread takes the lock over and mends the ring.
//
// File format, version 1 (little-endian, as written by the host):
//   header (4096 bytes): magic "ZELRAVE1", u32 version, u32 slotSize, u32 slotCount,
//                        u32 descBytes (used), u64 nextSeq, u32 writerPid (0 in older files)
//   descriptors (64 KiB): repeated { u32 id, u32 line, u16 fileLen, u16 formatLen, file, format }
//   slots (slotCount x 256 bytes): { u64 seq (0 = empty, written last), f64 time, u32 id,
//                        u16 argc, u16 bytes, args: (u8 'i', i64) | (u8 's', u16 len, chars)
//                        | (u8 'u', u64; only for unsigned values above the i64 range) }
// A string that does not fit in its slot is cut to what fits, and arguments after it that
// find no room are left out. A record whose descriptor found no room in the descriptor area
// has id 0. The slot of sequence number n is (n - 1) % slotCount; a continued ring appends
// the descriptors it lacks, so one file holds the records of several runs.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cmicdma/ZelExport.h"
#include "runtime/Types.h"

namespace Zel {

class ZEL_EXPORT RavelogArg {
 public:
  RavelogArg(std::string_view s) : isString_(true), s_(s) {}
  RavelogArg(char const* s) : isString_(true), s_(s) {}
  RavelogArg(std::string const& s) : isString_(true), s_(s) {}
  template <class I, class = std::enable_if_t<std::is_integral_v<I> || std::is_enum_v<I>>>
  RavelogArg(I i) : isString_(false), i_(static_cast<S64>(i)) {
    if constexpr (std::is_unsigned_v<I>) unsigned_ = true;
  }

  bool isString() const { return isString_; }
  std::string_view string() const { return s_; }
  S64 integer() const { return i_; }
  // An unsigned argument whose value does not fit in S64 (integer() shows it wrapped).
  bool beyondS64() const { return unsigned_ && i_ < 0; }

 private:
  bool isString_;
  bool unsigned_ = false;
  std::string_view s_;
  S64 i_ = 0;
};

// Registers a call site; the same (file, line, format) always gets the same id.
ZEL_EXPORT U32 ravelogRegister(char const* file, int line, char const* format);
ZEL_EXPORT bool ravelogActive();
ZEL_EXPORT void ravelogWrite(U32 id, std::initializer_list<RavelogArg> args);

enum class RavelogOpenMode {
  kContinue,  // an existing ring keeps its records and its geometry; sequence numbers go on
  kFresh,     // an existing ring is emptied and takes the geometry asked for
};

// Opens a ring file of about `bytes` bytes, replacing a ring already open (the same file may be
// opened again). A missing or empty file becomes a new ring. A file that is not a ring of ours
// (not a regular file, another format, a geometry that does not match its size) or that
// another writer holds is refused in either mode and left exactly as it was: a file a person
// names is never destroyed. The file's blocks are reserved when it is created or grown, so a
// full filesystem is refused here and never faults a later write. Throws RangeException
// naming the file and the reason, e.g. "ravelog: RING is being written by another process
// (pid 4242, cmicdma-agent); it is left as it is"; the ring open before stays open.
ZEL_EXPORT void ravelogOpen(std::string const& path, std::size_t bytes = 1 << 20,
                            RavelogOpenMode mode = RavelogOpenMode::kContinue);
ZEL_EXPORT void ravelogClose();
// For a SIGBUS handler: whether the signal is a fault of a record being written on this thread
// into a ring whose file another process cut. If so, the ring takes it as its own handler does
// (memory in the place of the pages past the file's end, mended after the record), and the
// handler returns so that the store completes. Async-signal-safe.
ZEL_EXPORT bool ravelogTakesFault() noexcept;
// Records written since the process started, dropped ones included (for tests, benchmarks).
ZEL_EXPORT U64 ravelogWritten();

struct ZEL_EXPORT RavelogRecord {
  U64 seq;
  Seconds time;
  std::string file;
  int line;
  std::string format;
  std::vector<std::string> args;  // integers in decimal
  std::string text;               // the format with its arguments filled in
};

// A walk gives up after this many damage reports (random bytes give one per slot).
inline constexpr U64 kRavelogDamageLimit = 10000;

struct RavelogScanSummary {
  U64 records = 0;       // sound records passed on
  U64 damaged = 0;       // damage reports (header, descriptor area, slots)
  bool stopped = false;  // the walk gave up at kRavelogDamageLimit; a last line says so
};

// Walks a ring file, passing its sound records oldest first to `onRecord` and a line for each
// damage found to `onDamage`: a header that does not match the file's size (a ring cut short),
// a damaged descriptor area, a slot whose sequence number, time, descriptor or arguments
// cannot be what the writer stored. A damaged slot is not passed on. A ring being written is
// read consistently: each window of slots is read twice, a slot that differs between the
// reads is read again and, while it keeps changing, skipped as a record being written; records
// written while the walk goes on are passed on after the others, so the order holds. None of
// that is damage. Memory does not grow with the file's size: slots are read a window at a time,
// holes of a sparse file are skipped; time grows with the data the file holds and the output, and
// the walk stops at kRavelogDamageLimit damage reports. The callbacks may throw (the walk ends
// and the exception passes through) and may read, write or open rings: the walk holds no lock
// and reads the file afresh, so a file changed under it is read as it now is (or, when it
// became shorter, is an error). Throws RangeException naming the file and the reason for a
// file that cannot be read as a ring at all: missing, not a regular file (refused without
// waiting, also a FIFO), not a ring, an unknown version.
ZEL_EXPORT RavelogScanSummary ravelogScan(std::string const& path,
                                          std::function<void(RavelogRecord const&)> const& onRecord,
                                          std::function<void(std::string const&)> const& onDamage);

// The sound records of a ring file, oldest first (ravelogScan() without its damage reports).
ZEL_EXPORT std::vector<RavelogRecord> ravelogRead(std::string const& path);

// Fills a format's %s, %d, %u, %lld and %llu conversions from `args` in order.
ZEL_EXPORT std::string ravelogFormat(std::string_view format, std::vector<std::string> const& args);

}  // namespace Zel

#define ZEL_RAVELOG(format, ...)                                                                \
  do {                                                                                          \
    static ::Zel::U32 const zelRavelogId_ = ::Zel::ravelogRegister(__FILE__, __LINE__, format); \
    if (::Zel::ravelogActive()) ::Zel::ravelogWrite(zelRavelogId_, {__VA_ARGS__});              \
  } while (0)
