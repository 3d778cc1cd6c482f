// Tracing: named facilities with levels 0 to 9, each level switched on or off per facility.
//
// A trace statement composes its text only when its level is on: ZEL_TRACE(f, level, a << b)
// costs one predictable branch when the level is off, with no formatting and no allocation.
// Text is composed on a stream in the system's conventions: decimal, booleans as 1/0, doubles
// in the default notation with 12 significant digits; a statement switches to hexadecimal
// itself where its message needs it. The runtime hands each line to the current sink, which
// writes the text as one line (stderr by default, a file, or an in-memory capture for tests).
//
// Levels are set at start from the environment variable ZEL_TRACE and later through
// traceConfigIs() or TraceFacility::levelsIs(). Syntax: entries separated by ';' or blanks,
// each NAME=LEVELS, where NAME is a facility or '*' (every facility) and LEVELS is 'all',
// 'none' or a comma list of levels and ranges: ZEL_TRACE='*=all', ZEL_TRACE='SandCmicDmaSm=0-3,8'.
// Later entries win. Without ZEL_TRACE only level 0 (failures) is on. ZEL_TRACE_FILE=path sends
// the lines to a file instead of stderr.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmicdma/ZelExport.h"
#include "runtime/Types.h"

namespace Zel {

inline constexpr int kTraceLevels = 10;

struct TraceRecord {
  std::string_view facility;
  char const* objectName;  // always "<unknown>" from the library
  std::string_view text;
  int level;
  char const* file;
  int line;
  char const* function;
};

// A sink may do anything from inside line() (re-enter the code that writes, drop objects it
// holds); an exception it throws is absorbed by the facility and the line is lost.
class ZEL_EXPORT TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void line(TraceRecord const& record) = 0;
  // A descriptor to which a signal handler may write(2) a fixed line, or -1.
  virtual int fd() const { return -1; }
  // A fixed line from a signal handler, for sinks without a descriptor. Must be
  // async-signal-safe.
  virtual void signalLine(std::string_view, int, char const*) noexcept {}
};

class ZEL_EXPORT TraceFacility {
 public:
  explicit TraceFacility(std::string name);
  TraceFacility(TraceFacility const&) = delete;
  TraceFacility& operator=(TraceFacility const&) = delete;

  std::string const& name() const { return name_; }
  bool enabled(int level) const { return (levels_.load(std::memory_order_relaxed) >> level) & 1u; }
  U32 levels() const { return levels_.load(std::memory_order_relaxed); }
  // Bit n of the mask switches level n on.
  void levelsIs(U32 mask) {
    levels_.store(mask & 0x3FFu, std::memory_order_relaxed);
    if (std::atomic<U32>* const m = mirror_.load(std::memory_order_relaxed))
      m->store(mask & 0x3FFu, std::memory_order_relaxed);
  }
  // A word that holds the levels too, from now on: the owner of a facility whose statements
  // test it at a fixed place (a library's own) reads it there instead of through the facility.
  void levelsMirrorIs(std::atomic<U32>* mirror) {
    if (mirror != nullptr) mirror->store(levels(), std::memory_order_relaxed);
    mirror_.store(mirror, std::memory_order_relaxed);
  }

  void emit(int level, std::string_view text, char const* file, int line,
            char const* function) const;
  // For signal handlers: writes the fixed `text` if the level is on, using only
  // async-signal-safe calls.
  void emitSignalSafe(int level, char const* text) const noexcept;

 private:
  std::string name_;
  std::atomic<U32> levels_{1};
  std::atomic<std::atomic<U32>*> mirror_{nullptr};
};

// The facility of that name, created on first use with the levels ZEL_TRACE gives it.
ZEL_EXPORT TraceFacility& traceFacility(std::string_view name);
// Registers a facility that its owner keeps for the life of the process (a library's own, which
// its code reaches at a fixed place), with the levels ZEL_TRACE gives its name; from then on
// traceFacility(name) gives it and level configurations reach it. Should a facility of that name
// have been made before, the adopted one takes its levels, and configurations reach both. Made
// while a library is loaded, it cannot fail but for want of memory, which ends the process.
ZEL_EXPORT void traceFacilityAdopt(TraceFacility& facility) noexcept;

// Applies a level configuration in the ZEL_TRACE syntax to existing and future facilities.
// Throws Zel::RangeException naming the entry that could not be read; nothing changes then.
ZEL_EXPORT void traceConfigIs(std::string_view config);

// The sink that receives every line; null restores the default (stderr or ZEL_TRACE_FILE).
ZEL_EXPORT void traceSinkIs(TraceSink* sink);
ZEL_EXPORT TraceSink* traceSink();

// Count of trace texts composed so far in this process (for tests and benchmarks).
ZEL_EXPORT U64 traceComposed();

// Records every line in memory while it exists; restores the previous sink when destroyed.
class ZEL_EXPORT TraceCapture : public TraceSink {
 public:
  struct Line {
    std::string facility;
    int level;
    std::string text;
  };
  TraceCapture();
  ~TraceCapture() override;
  void line(TraceRecord const& record) override;
  void signalLine(std::string_view facility, int level, char const* text) noexcept override;

  std::vector<Line> const& records();
  std::vector<std::string> lines();  // texts only
  std::vector<std::string> lines(std::string_view facility);
  void clear();

 private:
  void drainSignalLines();
  TraceSink* previous_;
  std::vector<Line> records_;
  struct SignalSlot {
    char const* facility;
    int level;
    char const* text;
  };
  static constexpr int kSignalSlots = 64;
  SignalSlot signal_[kSignalSlots]{};
  std::atomic<int> signalCount_{0};
};

// A stream in the trace conventions, reused per thread; see ZEL_TRACE.
class ZEL_EXPORT TraceStream {
 public:
  TraceStream();
  ~TraceStream();
  TraceStream(TraceStream const&) = delete;
  TraceStream& operator=(TraceStream const&) = delete;
  std::ostream& stream() { return *os_; }
  std::string_view text() const;

 private:
  std::ostream* os_;
};

}  // namespace Zel

namespace Zel {

// Composes a line with `compose(stream)` and emits it, out of line: a trace statement of a hot
// road tests its level and calls this with a lambda that captures by value, so that while the
// level is off the function pays for the test only (no frame, registers or captures kept for
// the composition). The text, file, line and function are what ZEL_TRACE gives.
template <class Compose>
[[gnu::cold, gnu::noinline]] void traceComposed(TraceFacility const& facility, int level,
                                                char const* file, int line, char const* function,
                                                Compose const& compose) {
  TraceStream stream;
  compose(stream.stream());
  facility.emit(level, stream.text(), file, line, function);
}

}  // namespace Zel

// Composes `pieces` (a chain of << operands) and emits it when `level` is on for `facility`.
// `pieces` stays unparenthesised: it is a chain of operands, not one expression.
#define ZEL_TRACE(facility, level, pieces)                                                 \
  do {                                                                                     \
    ::Zel::TraceFacility const& zelTraceFacility_ = (facility);                            \
    if (zelTraceFacility_.enabled(level)) [[unlikely]] {                                   \
      ::Zel::TraceStream zelTraceStream_;                                                  \
      zelTraceStream_.stream() << pieces;                                                  \
      zelTraceFacility_.emit(level, zelTraceStream_.text(), __FILE__, __LINE__, __func__); \
    }                                                                                      \
  } while (0)
