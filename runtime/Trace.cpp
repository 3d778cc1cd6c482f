/*
 * Turns composed trace text into lines on a sink. A facility holds a mask of levels; once a caller
 * finds its level on, the text is wrapped in a record and handed to the one sink current for the
 * process. Facilities, configuration entries and the default sink sit in a registry built from the
 * environment on first use. Its mutex guards the list and the entries, while the sink pointer is
 * atomic, so emitting does not take that mutex. Signal handlers go another way, writing straight
 * to a descriptor or leaving the line in a capture's fixed slots.
 */
#include "runtime/Trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>

#include "runtime/Exception.h"

namespace Zel {

namespace {

std::atomic<U64> composedCount{0};

// Writes every byte of [data, data+n) to fd; async-signal-safe.
void writeAll(int fd, char const* data, std::size_t n) noexcept {
  while (n > 0) {
    ssize_t const w = ::write(fd, data, n);
    if (w <= 0) return;
    // A write may accept only part of the data; the next round offers the rest from where it
    // stopped.
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

class FdSink : public TraceSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void line(TraceRecord const& record) override {
    // One write per line keeps lines whole when several processes share the descriptor.
    std::string buf;
    buf.reserve(record.text.size() + 1);
    buf.append(record.text);
    buf.push_back('\n');
    writeAll(fd_, buf.data(), buf.size());
  }
  int fd() const override { return fd_; }

 private:
  int fd_;
};

struct Entry {
  std::string name;  // facility or "*"
  U32 mask;
};

// Parses the ZEL_TRACE syntax; throws RangeException on the first entry it cannot read.
std::vector<Entry> parseConfig(std::string_view config) {
  std::vector<Entry> out;
  std::size_t pos = 0;
  auto isSep = [](char c) { return c == ';' || c == ' ' || c == '\t' || c == '\n'; };
  while (pos < config.size()) {
    while (pos < config.size() && isSep(config[pos])) ++pos;
    if (pos >= config.size()) break;
    std::size_t end = pos;
    while (end < config.size() && !isSep(config[end])) ++end;
    std::string_view const item = config.substr(pos, end - pos);
    pos = end;
    std::size_t const eq = item.find('=');
    // An entry needs a name before its first '=', so "=3" is refused just as "abc" is.
    if (eq == std::string_view::npos || eq == 0)
      throw RangeException("trace entry '" + std::string(item) + "' is not NAME=LEVELS");
    Entry e{std::string(item.substr(0, eq)), 0};
    std::string_view levels = item.substr(eq + 1);
    if (levels == "all") {
      e.mask = 0x3FF;
    } else if (levels == "none") {
      e.mask = 0;
    } else {
      if (levels.empty())
        throw RangeException("trace entry '" + std::string(item) + "' has no levels");
      // For "0-3,8" the part "0-3" sets bits 0 to 3 (0x00F) and "8" adds 0x100, giving 0x10F. A
      // trailing comma leaves nothing to read and is accepted; a leading or doubled one yields an
      // empty part, which digit() refuses.
      while (!levels.empty()) {
        std::size_t const comma = levels.find(',');
        std::string_view part = levels.substr(0, comma);
        levels = comma == std::string_view::npos ? std::string_view() : levels.substr(comma + 1);
        auto digit = [&](std::string_view d) {
          if (d.size() != 1 || d[0] < '0' || d[0] > '9')
            throw RangeException("trace entry '" + std::string(item) + "': '" + std::string(d) +
                                 "' is not a level from 0 to 9");
          return d[0] - '0';
        };
        std::size_t const dash = part.find('-');
        int lo, hi;
        if (dash == std::string_view::npos) {
          lo = hi = digit(part);
        } else {
          lo = digit(part.substr(0, dash));
          // What follows the first dash must be a single digit, so "3-" and "1-2-3" both throw.
          hi = digit(part.substr(dash + 1));
        }
        if (lo > hi)
          throw RangeException("trace entry '" + std::string(item) + "': empty range '" +
                               std::string(part) + "'");
        for (int l = lo; l <= hi; ++l) e.mask |= 1u << l;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

struct Registry {
  std::mutex mutex;
  // Never destroyed, as the registry: facilities outlive static objects. Those made here are
  // owned by the registry; an adopted one by its owner (traceFacilityAdopt).
  std::deque<TraceFacility*> facilities;
  std::vector<Entry> config;  // applied to facilities created later
  std::unique_ptr<TraceSink> defaultSink;
  std::atomic<TraceSink*> sink{nullptr};

  Registry() {
    if (char const* file = std::getenv("ZEL_TRACE_FILE"); file != nullptr && *file) {
      // O_APPEND puts each write at the current end of the file, so processes that share it do not
      // overwrite one another; O_CLOEXEC keeps the descriptor out of programs started by exec.
      int const fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        defaultSink = std::make_unique<FdSink>(fd);
      } else {
        std::fprintf(stderr, "ZEL_TRACE_FILE: cannot open %s: %s; tracing to stderr\n", file,
                     std::strerror(errno));
      }
    }
    if (!defaultSink) defaultSink = std::make_unique<FdSink>(2);
    sink.store(defaultSink.get());
    if (char const* env = std::getenv("ZEL_TRACE"); env != nullptr) {
      try {
        // A bad entry throws before the assignment, so config stays empty and the readable entries
        // beside it are dropped too.
        config = parseConfig(env);
      } catch (RangeException const& e) {
        std::fprintf(stderr, "ZEL_TRACE ignored: %s\n", e.what());
      }
    }
  }

  // The last matching entry decides, whether it matched by name or by '*': "A=3;*=none" leaves A
  // with 0, the reverse order with 0x008. Without a match the given mask comes back, so the caller
  // chooses the fallback.
  static U32 maskFor(std::vector<Entry> const& entries, std::string const& name, U32 mask) {
    for (Entry const& e : entries)
      if (e.name == "*" || e.name == name) mask = e.mask;
    return mask;
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: facilities outlive static objects
  return *r;
}

// Streams used as a stack by one thread: an operand that itself traces while a line is being
// composed takes the next stream instead of overwriting the outer text.
struct StreamPool {
  static constexpr int kSize = 8;
  std::ostringstream streams[kSize];
  int depth = 0;
};
thread_local StreamPool pool;

}  // namespace

TraceFacility::TraceFacility(std::string name) : name_(std::move(name)) {}

// Does not test the level; callers do that before they compose the text.
void TraceFacility::emit(int level, std::string_view text, char const* file, int line,
                         char const* function) const {
  composedCount.fetch_add(1, std::memory_order_relaxed);
  // The record only views the name and the text, so a sink that keeps a line must copy them, as
  // TraceCapture::line does.
  TraceRecord const record{name_, "<unknown>", text, level, file, line, function};
  // A sink is a call out of the code that writes the line: should it throw, the line is lost
  // and the writer goes on as if it had been written, so a trace line never changes what its
  // writer does.
  try {
    registry().sink.load(std::memory_order_acquire)->line(record);
  } catch (...) {
  }
}

void TraceFacility::emitSignalSafe(int level, char const* text) const noexcept {
  if (!enabled(level)) return;
  TraceSink* sink = registry().sink.load(std::memory_order_acquire);
  if (int const fd = sink->fd(); fd >= 0) {
    // Text and newline go out separately because joining them in a string could allocate, which a
    // signal handler must not do.
    writeAll(fd, text, std::strlen(text));
    writeAll(fd, "\n", 1);
  } else {
    sink->signalLine(name_, level, text);
  }
}

TraceFacility& traceFacility(std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Search and creation share one lock, so two threads asking for a new name get the same
  // facility.
  for (TraceFacility* f : r.facilities)
    if (f->name() == name) return *f;
  auto* const f = new TraceFacility(std::string(name));
  f->levelsIs(Registry::maskFor(r.config, f->name(), 1u));
  r.facilities.push_back(f);
  return *f;
}

void traceFacilityAdopt(TraceFacility& facility) noexcept {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  TraceFacility const* earlier = nullptr;
  for (TraceFacility const* f : r.facilities) {
    if (f == &facility) return;
    if (earlier == nullptr && f->name() == facility.name()) earlier = f;
  }
  // The earlier facility's present levels are preferred to the stored entries because levelsIs()
  // may have changed them directly.
  facility.levelsIs(earlier != nullptr ? earlier->levels()
                                       : Registry::maskFor(r.config, facility.name(), 1u));
  // First, so that a lookup by name finds it.
  r.facilities.push_front(&facility);
}

void traceConfigIs(std::string_view config) {
  // Parsed before anything is touched, so a throw leaves facilities and stored entries as they
  // were.
  std::vector<Entry> entries = parseConfig(config);
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Starting from the present levels leaves facilities that no entry names unchanged.
  for (TraceFacility* f : r.facilities)
    f->levelsIs(Registry::maskFor(entries, f->name(), f->levels()));
  // Appended after the older entries, so the new ones win for facilities created later as well.
  r.config.insert(r.config.end(), entries.begin(), entries.end());
}

void traceSinkIs(TraceSink* sink) {
  Registry& r = registry();
  // The release store pairs with the acquire loads, so a thread that sees the new pointer also
  // sees the sink's contents. The sink is not owned, and nothing waits for a line still being
  // handled by the former one.
  r.sink.store(sink != nullptr ? sink : r.defaultSink.get(), std::memory_order_release);
}

TraceSink* traceSink() {
  return registry().sink.load(std::memory_order_acquire);
}

U64 traceComposed() {
  return composedCount.load(std::memory_order_relaxed);
}

// Nested captures must end in reverse order, since each puts back the sink it found.
TraceCapture::TraceCapture() : previous_(traceSink()) {
  traceSinkIs(this);
}

TraceCapture::~TraceCapture() {
  traceSinkIs(previous_);
}

void TraceCapture::line(TraceRecord const& record) {
  // Lines parked by signal handlers came earlier, so they are moved in ahead of this one.
  drainSignalLines();
  records_.push_back({std::string(record.facility), record.level, std::string(record.text)});
}

void TraceCapture::signalLine(std::string_view facility, int level, char const* text) noexcept {
  // Facility names live as long as the process, so keeping the pointer is safe.
  int const slot = signalCount_.fetch_add(1, std::memory_order_relaxed);
  // Slots are fixed because a handler must not allocate; lines past the last slot are dropped.
  // Only the pointer to the text is kept, so the text must outlive the next drain.
  if (slot < kSignalSlots) signal_[slot] = {facility.data(), level, text};
}

void TraceCapture::drainSignalLines() {
  // The counter also counts dropped lines: after 70 signals it reads 70, and 64 are copied.
  // Resetting it frees the slots.
  int const n = std::min(signalCount_.exchange(0), kSignalSlots);
  for (int i = 0; i < n; ++i)
    records_.push_back({signal_[i].facility, signal_[i].level, signal_[i].text});
}

std::vector<TraceCapture::Line> const& TraceCapture::records() {
  drainSignalLines();
  return records_;
}

std::vector<std::string> TraceCapture::lines() {
  std::vector<std::string> out;
  for (Line const& l : records()) out.push_back(l.text);
  return out;
}

std::vector<std::string> TraceCapture::lines(std::string_view facility) {
  std::vector<std::string> out;
  for (Line const& l : records())
    if (l.facility == facility) out.push_back(l.text);
  return out;
}

void TraceCapture::clear() {
  // Drained first, or parked lines would reappear after the clear.
  drainSignalLines();
  records_.clear();
}

TraceStream::TraceStream() {
  if (pool.depth < StreamPool::kSize) {
    os_ = &pool.streams[pool.depth];
  } else {
    os_ = new std::ostringstream();
  }
  ++pool.depth;
  auto& os = static_cast<std::ostringstream&>(*os_);
  // A reused stream still has the former statement's text, error state and formatting, such as
  // hexadecimal, so these are reset here.
  os.str(std::string());
  os.clear();
  os.flags(std::ios_base::dec | std::ios_base::skipws);
  os.precision(12);
  os.fill(' ');
}

TraceStream::~TraceStream() {
  --pool.depth;
  // After the decrement, depth is again the index the constructor saw: 0 to 7 means a pooled
  // stream, 8 or more one made with new. This holds only if streams end in reverse order on their
  // own thread.
  if (pool.depth >= StreamPool::kSize) delete os_;
}

std::string_view TraceStream::text() const {
  // Views the stream's own buffer without a copy; use it before the stream is written to again or
  // reused.
  return static_cast<std::ostringstream const*>(os_)->view();
}

}  // namespace Zel
