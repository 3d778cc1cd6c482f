// The ring file's reader and the writer that continues a ring, on rings of any contents: a
// header of ours with any geometry, next number and descriptor count, any descriptor area and
// slots, the file cut short or with bytes after it. The walk raises nothing but
// Zel::RangeException, passes its records in rising sequence order, fills each known format
// from the record's arguments and stops at its damage limit; a ring the writer continues takes
// one more record that the next walk passes on last.
//
// Input: flags (1 byte: 1 cut short, 2 bytes after, 4 continue it), slot count (1 byte, 0 to
// 63), next number (8), descriptor bytes claimed (2), descriptor area length (2) and bytes,
// then the slots' bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "runtime/Exception.h"
#include "runtime/Ravelog.h"

namespace {

constexpr std::size_t kHeader = 4096, kDescriptors = 64 * 1024, kSlot = 256;

class Input {
 public:
  Input(std::uint8_t const* data, std::size_t size) : data_(data), size_(size) {}
  template <class T>
  T take() {
    T v{};
    std::size_t const n = std::min(sizeof v, size_ - at_);
    std::memcpy(&v, data_ + at_, n);
    at_ += n;
    return v;
  }
  std::size_t copy(unsigned char* to, std::size_t n) {
    n = std::min(n, size_ - at_);
    std::memcpy(to, data_ + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::uint8_t const* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void fuzzRecord(int n) {
  ZEL_RAVELOG("fuzz %d of %s", n, "the harness");
}

// Walks the ring and checks what the walk passes on; returns the texts of its records.
std::vector<std::string> walk(std::string const& path) {
  std::vector<std::string> texts;
  Zel::U64 last = 0, damage = 0;
  bool stopLine = false;
  try {
    Zel::RavelogScanSummary const sum = Zel::ravelogScan(
        path,
        [&](Zel::RavelogRecord const& r) {
          FUZZ_CHECK(r.seq > last);
          last = r.seq;
          if (!r.format.empty()) FUZZ_CHECK(r.text == Zel::ravelogFormat(r.format, r.args));
          texts.push_back(r.text);
        },
        [&](std::string const& d) {
          FUZZ_CHECK(!stopLine);
          if (damage == Zel::kRavelogDamageLimit) {
            stopLine = true;
          } else {
            ++damage;
          }
          FUZZ_CHECK(!d.empty());
        });
    FUZZ_CHECK(sum.records == texts.size());
    FUZZ_CHECK(sum.damaged == damage);
    FUZZ_CHECK(sum.stopped == stopLine);
  } catch (Zel::RangeException const&) {
    texts.clear();
  }
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  static int const fd = ::memfd_create("ravelog-fuzz", MFD_CLOEXEC);
  static std::string const path = "/proc/self/fd/" + std::to_string(fd);
  static int records = 0;
  FUZZ_CHECK(fd >= 0);
  Input in(data, size);
  auto const flags = in.take<std::uint8_t>();
  std::uint32_t const slots = in.take<std::uint8_t>() % 64;
  auto const next = in.take<std::uint64_t>();
  auto const claimed = in.take<std::uint16_t>();
  std::size_t const areaLength = std::min<std::size_t>(in.take<std::uint16_t>(), kDescriptors);

  std::vector<unsigned char> file(kHeader + kDescriptors + slots * kSlot, 0);
  std::memcpy(file.data(), "ZELRAVE1", 8);
  std::uint32_t const version = 1, slotSize = kSlot, descBytes = claimed;
  std::memcpy(file.data() + 8, &version, 4);
  std::memcpy(file.data() + 12, &slotSize, 4);
  std::memcpy(file.data() + 16, &slots, 4);
  std::memcpy(file.data() + 20, &descBytes, 4);
  std::memcpy(file.data() + 24, &next, 8);
  in.copy(file.data() + kHeader, areaLength);
  in.copy(file.data() + kHeader + kDescriptors, slots * kSlot);
  if ((flags & 1) != 0) file.resize(file.size() - std::min<std::size_t>(file.size(), 1000));
  if ((flags & 2) != 0) file.insert(file.end(), 300, 'x');

  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  FUZZ_CHECK(::pwrite(fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size()));
  walk(path);

  if ((flags & 4) != 0) {
    bool opened = true;
    try {
      Zel::ravelogOpen(path, 0, Zel::RavelogOpenMode::kContinue);
    } catch (Zel::RangeException const&) {
      opened = false;
    }
    if (opened) {
      int const n = ++records;
      fuzzRecord(n);
      Zel::ravelogClose();
      std::vector<std::string> const after = walk(path);
      FUZZ_CHECK(!after.empty());
      // (A descriptor area the file has filled leaves the record without its text.)
      FUZZ_CHECK(after.back() == "fuzz " + std::to_string(n) + " of the harness" ||
                 after.back() == "<unknown descriptor 0>");
    }
  }
  return 0;
}
