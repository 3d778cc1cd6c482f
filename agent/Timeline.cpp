/*
 * Streams trace events as JSON text, one per line, into an output file that is committed only if
 * every write succeeded. The constructor writes the head and names the chip tracks; request(),
 * instant() and counters() then format their events, and all of them pass through event(), which
 * places the commas and stops at the first error. That error stays in error_ until close() reads
 * it, so callers need not check each event. close() finishes the JSON and then either commits or
 * discards the file.
 */
#include "agent/Timeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "agent/Options.h"
#include "agent/Output.h"

namespace Agent {

namespace {

using Hardware::Sand::CmicDmaOperResult;

// Bytes from 0x20 up, UTF-8 included, pass unchanged. The unsigned cast matters: where char is
// signed, a UTF-8 byte is negative and would be escaped as a control character.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string keyText(Hardware::Sand::CmicDmaRequestKey const& key) {
  std::ostringstream os;
  os << key;  // name:id
  return os.str();
}

// Each end is rounded to whole nanoseconds before subtracting, so an event's ts plus dur lands
// exactly on the ts of an event starting at that moment. From 0 to 0.0012345678 s gives 1234568
// ns, written "1234.568"; a negative span becomes "0.000".
std::string durationText(double from, double to) {
  long long const ns = std::max(0LL, std::llround(to * 1e9) - std::llround(from * 1e9));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", ns / 1000, ns % 1000);
  return buf;
}

}  // namespace

Timeline::Timeline(std::unique_ptr<OutputFile> file, std::vector<std::string> const& chips,
                   double start, std::string const& about)
    : output_(std::move(file)), start_(start), pid_(static_cast<long>(::getpid())) {
  std::string why;
  int const fd = output_->version() >= 0 ? output_->version() : output_->begin(why);
  // The stream gets its own duplicate, numbered 3 or higher to stay off the standard descriptors,
  // so fclose() in close() leaves output_'s descriptor open.
  int const own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own >= 0) file_ = ::fdopen(own, "w");
  if (file_ == nullptr) {
    error_ = errno != 0 ? errno : EIO;
    // A throwing constructor runs no destructor, so the duplicate must be closed here.
    if (own >= 0) ::close(own);
    throw std::runtime_error("cannot write the timeline " + output_->path() + ": " +
                             (why.empty() ? std::strerror(error_) : why));
  }
  // setvbuf() must come before the first write, and the buffer must outlive the stream; as a
  // member it does, since the destructor closes the file before members go.
  buffer_.resize(1 << 16);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
  // kSignature leaves two braces open: the "}" below ends otherData, the outer one is ended by
  // close().
  std::string head = std::string(kSignature);
  if (!about.empty()) head += "," + about;
  head += "},\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
  if (std::fputs(head.c_str(), file_) < 0 && error_ == 0) error_ = errno;
  event("{\"name\":\"process_name\",\"ph\":\"M\",\"ts\":0,\"pid\":" + std::to_string(pid_) +
        ",\"tid\":0,\"args\":{\"name\":\"cmicdma-agent\"}}");
  for (std::size_t i = 0; i < chips.size(); ++i) {
    // A last pending count of all ones differs from any real count, so the first counters() call
    // writes one.
    chips_.push_back(Chip{chips[i], {}, 0, -1, ~std::uint64_t{0}, {}});
    thread(tid(i, -1), chips[i]);
  }
}

Timeline::~Timeline() {
  close();
}

// The comma goes before every event but the first, so the array is valid whenever close() ends it.
void Timeline::event(std::string const& json) {
  if (file_ == nullptr || error_ != 0) return;
  std::string line = first_ ? "" : ",\n";
  first_ = false;
  line += json;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) error_ = errno ? errno : EIO;
}

void Timeline::thread(long long t, std::string const& name) {
  std::string const ids = "\"pid\":" + std::to_string(pid_) + ",\"tid\":" + std::to_string(t);
  event("{\"name\":\"thread_name\",\"ph\":\"M\",\"ts\":0," + ids +
        ",\"args\":{\"name\":" + jsonString(name) + "}}");
  // Sorting by tid puts each chip's queue tracks right below its transfer track: chip 0 has
  // 1000000, then 1000001 for queue 0, and chip 1 starts at 2000000.
  event("{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"ts\":0," + ids +
        ",\"args\":{\"sort_index\":" + std::to_string(t) + "}}");
}

std::string Timeline::ts(double t) const {
  return durationText(start_, t);
}

// The heap's top is the lane that frees earliest, so if it is still busy at `from`, all are and a
// new one is opened. Waits 0-5, 2-3 and 4-6 take lanes 0, 1 and 1 again.
std::uint32_t Timeline::lane(std::size_t chip, double from, double to) {
  Chip& c = chips_[chip];
  Lane l{to, c.laneCount};
  if (!c.lanes.empty() && c.lanes.top().freeAt <= from) {
    l.index = c.lanes.top().index;
    c.lanes.pop();
  } else {
    ++c.laneCount;
    thread(tid(chip, l.index), c.name + " queue " + std::to_string(l.index));
  }
  c.lanes.push(l);
  return l.index;
}

void Timeline::request(std::size_t chip, RequestEnd const& e, std::string const& args) {
  std::string const pid = ",\"pid\":" + std::to_string(pid_);
  std::string const op = e.request.operation() == Hardware::Sand::dmaRead() ? "read" : "write";
  std::string const key = jsonString(keyText(e.key));
  bool const started = e.started >= 0;
  // Waiting in the queue: from the submission to the start (or to the withdrawal).
  double const waitEnd = started ? e.started : e.ended;
  if (e.submitted >= 0 && waitEnd >= e.submitted) {
    std::uint32_t const l = lane(chip, e.submitted, waitEnd);
    event("{\"name\":\"queued\",\"cat\":\"queue\",\"ph\":\"X\",\"ts\":" + ts(e.submitted) +
          ",\"dur\":" + durationText(e.submitted, waitEnd) + pid +
          ",\"tid\":" + std::to_string(tid(chip, l)) + ",\"args\":{\"key\":" + key +
          ",\"operation\":\"" + op + "\"}}");
  }
  // A request withdrawn before it started leaves only its queued event.
  if (!started) return;
  std::string const result = e.withdrawn ? "withdrawn" : cmicDmaOperResultName(e.result);
  // Widening before the multiplication keeps a large transfer from wrapping at 32 bits.
  std::size_t const bytes = std::size_t{e.request.numEntries()} * e.request.entrySizeBytes();
  event("{\"name\":\"" + op + "\",\"cat\":\"transfer\",\"ph\":\"X\",\"ts\":" + ts(e.started) +
        ",\"dur\":" + durationText(e.started, e.ended) + pid +
        ",\"tid\":" + std::to_string(tid(chip, -1)) + ",\"args\":{\"key\":" + key +
        ",\"config_version\":" + std::to_string(e.configVersion) +
        ",\"entries\":" + std::to_string(e.request.numEntries()) + ",\"entry_size\":" +
        std::to_string(e.request.entrySizeBytes()) + ",\"bytes\":" + std::to_string(bytes) +
        ",\"blocking\":" + (e.request.blocking() ? "true" : "false") + ",\"result\":\"" + result +
        "\"}}");
  if (e.result == CmicDmaOperResult::dmaTimedOut && !e.withdrawn)
    instant(chip, "time-out", e.ended, args);
}

void Timeline::instant(std::size_t chip, std::string_view name, double t, std::string const& args) {
  event("{\"name\":" + jsonString(name) + ",\"cat\":\"event\",\"ph\":\"I\",\"s\":\"t\",\"ts\":" +
        ts(t) + ",\"pid\":" + std::to_string(pid_) + ",\"tid\":" + std::to_string(tid(chip, -1)) +
        ",\"args\":{" + args + "}}");
}

void Timeline::counters(std::size_t chip, double t, std::uint64_t pending,
                        std::map<std::string, std::uint64_t> const& results, bool force) {
  Chip& c = chips_[chip];
  // A skipped call records nothing, so its change still shows at the next call that gets through.
  if (!force && t - c.lastCounters < 0.001) return;
  std::string const head = ",\"ph\":\"C\",\"ts\":" + ts(t) + ",\"pid\":" + std::to_string(pid_) +
                           ",\"tid\":" + std::to_string(tid(chip, -1)) + ",\"args\":{";
  if (pending != c.lastPending || force)
    event("{\"name\":" + jsonString(c.name + " pending") + head +
          "\"requests\":" + std::to_string(pending) + "}}");
  if (results != c.lastResults || force) {
    std::string args;
    for (auto const& [name, n] : results)
      args += (args.empty() ? "" : ",") + jsonString(name) + ":" + std::to_string(n);
    event("{\"name\":" + jsonString(c.name + " results") + head + args + "}}");
  }
  c.lastCounters = t;
  c.lastPending = pending;
  c.lastResults = results;
}

// Safe to call again: with file_ null it returns the remembered outcome, which is how the
// destructor can follow an explicit close.
std::string Timeline::close() {
  if (file_ == nullptr) return error_ != 0 ? std::strerror(error_) : closeError_;
  if (error_ == 0 && std::fputs("\n]}\n", file_) < 0) error_ = errno ? errno : EIO;
  // fclose() flushes what is still buffered, so its failure counts as a write error, and it must
  // come before commit().
  if (std::fclose(file_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
  file_ = nullptr;
  if (error_ != 0) {
    output_->discard();
    return std::strerror(error_);
  }
  closeError_ = output_->commit();
  return closeError_;
}

}  // namespace Agent
