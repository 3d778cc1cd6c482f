// Ravelog's reader: walks a ring file, also one that a writer is writing, and decodes its
// records (see Ravelog.h); and the filling of a record's format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/Exception.h"
#include "runtime/Ravelog.h"
#include "runtime/RavelogFile.h"

namespace Zel {

using namespace RavelogFile;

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

// Slots read at a time, and read again to tell a record being written (which differs between
// the two reads) from one that stands.
constexpr std::size_t kWindowSlots = 256;
// Reads of a slot that changed between two reads before it counts as being written.
constexpr int kSlotRereads = 4;

// What a slot holds, decoded; the sequence number's place in the ring is checked by the walk.
// Returns why the rest is damaged, or "". `descs` are the file's descriptors; `descsDamaged`
// says the area ended early, so that an unknown id is no fault of the slot.
std::string decodeSlot(unsigned char const* slot, std::vector<Descriptor> const& descs,
                       bool descsDamaged, RavelogRecord* r) {
  SlotHead head;
  std::memcpy(&head, slot, sizeof head);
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

// One walk over a ring file.
class Scan {
 public:
  Scan(std::string const& path, std::function<void(RavelogRecord const&)> const& onRecord,
       std::function<void(std::string const&)> const& onDamage)
      : path_(path), onRecord_(onRecord), onDamage_(onDamage) {}

  RavelogScanSummary run();

 private:
  RangeException fail(std::string const& why) const {
    return RangeException("ravelog: " + path_ + why);
  }
  RangeException readError() const {
    return fail(errno != 0 ? std::string(": cannot read: ") + std::strerror(errno)
                           : std::string(" changed size while it was read"));
  }
  // False once the walk has given up.
  bool damage(std::string const& what);
  void readDescriptors(std::size_t used);
  void rereadHeader();
  void walk(U64 from, U64 to);
  // Reads slots [i, i + n) into the window so that each is as it stood at one moment; a slot
  // that kept changing is left with sequence number 0, as one being written.
  void readWindow(U64 i, std::size_t n);
  void slot(U64 index, unsigned char const* bytes);

  std::string path_;
  std::function<void(RavelogRecord const&)> const& onRecord_;
  std::function<void(std::string const&)> const& onDamage_;
  Fd fd_;
  RavelogScanSummary sum_;
  Header h_{};
  U64 before_ = 0;  // the next sequence number when the walk began
  U64 after_ = 0;   // ... as the header last said
  std::vector<Descriptor> descs_;
  std::size_t descsRead_ = 0;
  std::size_t descsStoppedAt_ = 0;
  bool descsDamaged_ = false;
  bool windowRereadHeader_ = false;
  bool windowRereadDescs_ = false;
  std::vector<unsigned char> window_, again_;
  std::vector<RavelogRecord> newer_;  // written while the walk went on
};

bool Scan::damage(std::string const& what) {
  if (sum_.stopped) return false;
  ++sum_.damaged;
  onDamage_(what);
  if (sum_.damaged >= kRavelogDamageLimit) {
    sum_.stopped = true;
    onDamage_("the walk stops after " + std::to_string(kRavelogDamageLimit) +
              " damage reports: this is no ring, or one damaged throughout");
    return false;
  }
  return true;
}

void Scan::readDescriptors(std::size_t used) {
  std::vector<unsigned char> area(kDescBytes);
  if (!preadAll(fd_.get(), area.data(), area.size(), kHeaderBytes)) throw readError();
  std::size_t stoppedAt = 0;
  descs_ = parseDescriptors(area.data(), used, &stoppedAt);
  descsRead_ = used;
  descsStoppedAt_ = stoppedAt;
  descsDamaged_ = stoppedAt < used;
}

void Scan::rereadHeader() {
  Header now{};
  if (!preadAll(fd_.get(), &now, sizeof now, 0)) throw readError();
  if (std::memcmp(now.magic, kMagic, sizeof kMagic) == 0 && now.slotCount == h_.slotCount) {
    after_ = std::max(after_, now.nextSeq);
    h_.descBytes = now.descBytes;
  }
}

RavelogScanSummary Scan::run() {
  // O_NONBLOCK: a FIFO is refused at once instead of waiting for a writer.
  fd_.reset(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd_.get() < 0)
    throw RangeException("ravelog: cannot open " + path_ + ": " + std::strerror(errno));
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0)
    throw fail(std::string(": cannot stat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw fail(" is not a regular file");
  U64 const size = static_cast<U64>(st.st_size);
  if (size < kSlotsOffset) throw fail(" is too short to be a ring file");
  if (!preadAll(fd_.get(), &h_, sizeof h_, 0)) throw readError();
  if (std::memcmp(h_.magic, kMagic, sizeof kMagic) != 0) throw fail(" is not a ring file");
  if (h_.version != kVersion) throw fail(" has unknown version " + std::to_string(h_.version));
  if (h_.slotSize != kSlotBytes)
    throw fail(" has slot size " + std::to_string(h_.slotSize) + ", not " +
               std::to_string(kSlotBytes));
  if (std::string const problem = ringProblem(h_, size); !problem.empty())
    damage("header: the file " + problem);

  std::size_t const used = std::min<std::size_t>(h_.descBytes, kDescBytes);
  readDescriptors(used);
  if (descsDamaged_) {
    damage("descriptor area: the entry at offset " + std::to_string(descsStoppedAt_) +
           " is damaged; records of later descriptors decode without their text");
  }
  before_ = after_ = h_.nextSeq;

  // Slots the file really has, walked oldest first: the slot of the next sequence number
  // holds the oldest record. Holes of a sparse file are empty slots and are not read.
  U64 const present = std::min<U64>(h_.slotCount, (size - kSlotsOffset) / kSlotBytes);
  if (present == 0) return sum_;
  U64 const oldest = before_ == 0 ? 0 : (before_ - 1) % h_.slotCount;
  U64 const start = oldest < present ? oldest : 0;  // cut short: what is left starts at 0
  window_.resize(kWindowSlots * kSlotBytes);
  again_.resize(kWindowSlots * kSlotBytes);
  walk(start, present);
  walk(0, start);
  std::sort(newer_.begin(), newer_.end(),
            [](RavelogRecord const& a, RavelogRecord const& b) { return a.seq < b.seq; });
  for (RavelogRecord const& r : newer_) {
    ++sum_.records;
    onRecord_(r);
  }
  return sum_;
}

void Scan::readWindow(U64 i, std::size_t n) {
  U64 const off = kSlotsOffset + i * kSlotBytes;
  if (!preadAll(fd_.get(), window_.data(), n * kSlotBytes, off)) throw readError();
  if (!preadAll(fd_.get(), again_.data(), n * kSlotBytes, off)) throw readError();
  for (std::size_t k = 0; k < n; ++k) {
    unsigned char* const a = window_.data() + k * kSlotBytes;
    unsigned char* const b = again_.data() + k * kSlotBytes;
    for (int reread = 0; std::memcmp(a, b, kSlotBytes) != 0; ++reread) {
      if (reread == kSlotRereads) {
        std::memset(a, 0, sizeof(U64));
        break;
      }
      U64 const slotOff = off + k * kSlotBytes;
      if (!preadAll(fd_.get(), a, kSlotBytes, slotOff)) throw readError();
      if (!preadAll(fd_.get(), b, kSlotBytes, slotOff)) throw readError();
    }
  }
}

void Scan::walk(U64 from, U64 to) {
  U64 const base = kSlotsOffset;
  U64 i = from;
  while (i < to && !sum_.stopped) {
    off_t const data = ::lseek(fd_.get(), static_cast<off_t>(base + i * kSlotBytes), SEEK_DATA);
    if (data < 0 && errno == ENXIO) return;  // nothing but holes up to the end
    if (data > 0) {
      U64 const firstWithData = (static_cast<U64>(data) - base) / kSlotBytes;
      if (firstWithData > i) {
        i = firstWithData;
        continue;
      }
    }
    std::size_t const n = static_cast<std::size_t>(std::min<U64>(kWindowSlots, to - i));
    readWindow(i, n);
    windowRereadHeader_ = windowRereadDescs_ = false;
    for (std::size_t k = 0; k < n && !sum_.stopped; ++k)
      slot(i + k, window_.data() + k * kSlotBytes);
    i += n;
  }
}

void Scan::slot(U64 index, unsigned char const* bytes) {
  U64 seq;
  std::memcpy(&seq, bytes, sizeof seq);
  if (seq == 0) return;  // empty, being written, or being written when the writer stopped
  U64 const slotCount = h_.slotCount;
  std::string const where = "slot " + std::to_string(index) + ": ";
  if ((seq - 1) % slotCount != index) {
    damage(where + "sequence number " + std::to_string(seq) + " does not belong in this slot");
    return;
  }
  // A number from the walk's start on was given out while the ring was read: its record is
  // newer than every record the walk has still to meet, and is passed on after them. Whether
  // the writer had given it out is asked of the header once per window, after the window was
  // read.
  bool const newer = seq >= before_;
  if (newer) {
    if (seq >= after_ && !windowRereadHeader_) {
      windowRereadHeader_ = true;
      rereadHeader();
    }
    if (seq >= after_) {
      damage(where + "sequence number " + std::to_string(seq) +
             " is not below the header's next one, " + std::to_string(after_));
      return;
    }
  }
  // The slot of the number given out last may still hold the record one ring older: the
  // writer stores the next number before it empties the slot (or it stopped in between). That
  // record is being replaced and is left out.
  if (!newer && before_ - seq == slotCount + 1) return;
  if (!newer && before_ - seq > slotCount + 1) {
    damage(where + "sequence number " + std::to_string(seq) +
           " is older than the ring holds (next is " + std::to_string(before_) + ")");
    return;
  }
  SlotHead head;
  std::memcpy(&head, bytes, sizeof head);
  // A call site registered since the descriptors were read: the writer stores a descriptor
  // before the first record that uses it, so the area is read again (once per window, and
  // only when the header says it grew).
  if (head.id > descs_.size() && !descsDamaged_ && !windowRereadDescs_) {
    windowRereadDescs_ = true;
    rereadHeader();
    std::size_t const used = std::min<std::size_t>(h_.descBytes, kDescBytes);
    if (used > descsRead_) readDescriptors(used);
  }
  RavelogRecord r;
  if (std::string const why = decodeSlot(bytes, descs_, descsDamaged_, &r); !why.empty()) {
    damage(where + why);
    return;
  }
  if (newer) {
    newer_.push_back(std::move(r));
    return;
  }
  ++sum_.records;
  onRecord_(r);
}

}  // namespace

RavelogScanSummary ravelogScan(std::string const& path,
                               std::function<void(RavelogRecord const&)> const& onRecord,
                               std::function<void(std::string const&)> const& onDamage) {
  return Scan(path, onRecord, onDamage).run();
}

std::vector<RavelogRecord> ravelogRead(std::string const& path) {
  std::vector<RavelogRecord> out;
  ravelogScan(
      path, [&](RavelogRecord const& r) { out.push_back(r); }, [](std::string const&) {});
  return out;
}

}  // namespace Zel
