// The pagemap reader over crafted entries (present, swapped, hidden frames, gaps, high memory,
// a short file), and pinned DMA memory: from a file another process maps, and from locked
// memory whose frames the process's own pagemap gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "FakeSysfs.h"
#include "platform/DmaMemory.h"
#include "platform/Pagemap.h"
#include "platform/PinnedDmaMemory.h"

namespace {

using Hardware::physicalRangeOf;
using Zel::U64;

// Linux's pagemap has one 64-bit entry a page: bit 63 says the page is in memory, bit 62 that it
// is swapped out, and the low bits hold the frame number of a present page.
constexpr U64 kPresent = U64{1} << 63;
constexpr U64 kSwapped = U64{1} << 62;
// A range of three pages that starts 0x100 into its first one.
constexpr std::uintptr_t kAddress = 0x7f0000001100;
// Two pages' worth of bytes, but the start inside a page makes it touch three: it runs from
// 0x7f0000001100 to 0x7f0000003100, so a full row has three entries.
constexpr std::size_t kBytes = 0x2000;

// A temporary file in the layout of a process's pagemap, removed with the object.
class PagemapFile {
 public:
  PagemapFile() {
    char name[] = "/tmp/cmicdma-pagemap.XXXXXX";
    // mkstemp replaces the X's in `name`, so the path is taken only afterwards. The descriptor
    // isn't needed, as entriesIs opens the file by its path.
    int const fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    path_ = name;
  }
  ~PagemapFile() { ::unlink(path_.c_str()); }
  // Entries for the pages from kAddress's on, one by one.
  void entriesIs(std::vector<U64> const& entries, std::size_t drop = 0) const {
    std::ofstream f(path_, std::ios::binary | std::ios::trunc);
    // The reader finds an entry by page number times 8, so the entries must sit at that offset:
    // page 0x7f0000001 gives byte 0x3f80000008, about 254 GiB in. Seeking there leaves a hole
    // before the entries, so the file takes little disk space.
    U64 const first = kAddress / 4096;
    f.seekp(static_cast<std::streamoff>(first * 8));
    // `drop` shortens the last entry: three entries less 4 bytes are 20 bytes, and the third can't
    // be read whole.
    f.write(reinterpret_cast<char const*>(entries.data()),
            static_cast<std::streamsize>(entries.size() * 8 - drop));
  }
  std::string const& path() const { return path_; }

 private:
  std::string path_;
};

struct PagemapCase {
  char const* name;
  std::vector<U64> entries;
  std::size_t dropBytes;  // cut off the end of the file
  char const* found;      // "" when the range is met
};

// Frame numbers times 4096 give the addresses in the messages: frame 0x100000 is exactly 4 GiB,
// and with the offset 0x100 the range starts at 0x100000100. "ends past 4 GiB" starts below the
// limit, at 0xffffe100, but its 0x2000 bytes end at 0x100000100. "frames hidden" has present pages
// with frame 0, as the kernel shows them to a reader without the right to see frames. "swapped"
// sets the present bit too, so the swap bit must be looked at in its own right.
std::vector<PagemapCase> const kCases = {
    {"contiguous", {kPresent | 0x1234, kPresent | 0x1235, kPresent | 0x1236}, 0, ""},
    {"frames hidden", {kPresent, kPresent, kPresent}, 0, "page frame numbers read as zero"},
    {"not present",
     {kPresent | 0x1234, 0x1235, kPresent | 0x1236},
     0,
     "the page at 0x7f0000002000 is not present"},
    {"swapped",
     {kPresent | 0x1234, kPresent | 0x1235, kPresent | kSwapped | 0x99},
     0,
     "the page at 0x7f0000003000 is swapped out"},
    {"gap",
     {kPresent | 0x1234, kPresent | 0x1236, kPresent | 0x1237},
     0,
     "is not physically contiguous: the page at 0x7f0000002000 is frame 0x1236, not 0x1235"},
    {"above 4 GiB",
     {kPresent | 0x100000, kPresent | 0x100001, kPresent | 0x100002},
     0,
     "DMA memory at physical 0x100000100 to 0x100002100 does not end below 4 GiB"},
    {"ends past 4 GiB",
     {kPresent | 0xffffe, kPresent | 0xfffff, kPresent | 0x100000},
     0,
     "does not end below 4 GiB"},
    {"short file",
     {kPresent | 0x1234, kPresent | 0x1235, kPresent | 0x1236},
     4,
     "cannot read the pagemap entries of 0x7f0000001100"},
};

TEST(Pagemap, CraftedEntriesGiveTheAddressOrTheReasonWithItsFix) {
  for (PagemapCase const& c : kCases) {
    SCOPED_TRACE(c.name);
    PagemapFile file;
    file.entriesIs(c.entries, c.dropBytes);
    Hardware::PhysicalRange const r = physicalRangeOf(file.path(), kAddress, kBytes);
    if (*c.found == '\0') {
      EXPECT_TRUE(r.requirement.met) << r.requirement.line();
      // The offset inside the first page is kept: 0x1234 * 4096 + 0x100 = 0x1234100. The value is
      // fixed, so a further row that is met must also start at frame 0x1234.
      EXPECT_EQ(r.physical, 0x1234ull * 4096 + 0x100);
    } else {
      EXPECT_FALSE(r.requirement.met);
      EXPECT_FALSE(r.requirement.fix.empty());
      EXPECT_NE(r.requirement.line().find(c.found), std::string::npos) << r.requirement.line();
    }
  }
}

// An unreadable file comes back as an unmet requirement, not as an exception.
TEST(Pagemap, AMissingFileIsRefused) {
  Hardware::PhysicalRange const r = physicalRangeOf("/nonexistent/pagemap", kAddress, kBytes);
  EXPECT_FALSE(r.requirement.met);
  EXPECT_NE(r.requirement.line().find("cannot read /nonexistent/pagemap"), std::string::npos);
}

// The window read by dmamem_get_limits is shared by the whole process, so the test follows it
// through a mapping's life, its end and three refusals.
TEST(PinnedDmaMemory, AFileOfAnotherProcessIsMappedAsItIsAndReportedAsTheWindow) {
  Device::Test::FakeSysfs tree;
  std::string const file = tree.root() + "/dma";
  std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
  Hardware::PinnedDmaMemory::Settings s;
  s.source = Hardware::PinnedDmaMemory::Source::file;
  s.file = file;
  s.busBase = 0x20000000;
  // Half of the file's 8192 bytes, so a resize to the mapped size would show in the check further
  // down.
  s.bytes = 4096;
  {
    auto const m = Hardware::PinnedDmaMemory::PinnedDmaMemoryIs(s);
    std::uint32_t base = 0, end = 0;
    dmamem_get_limits(&base, &end);
    EXPECT_EQ(base, 0x20000000u);
    // The end is exclusive: 0x20000000 plus 4096 bytes.
    EXPECT_EQ(end, 0x20001000u);
    // The 'x' shows that mapping did not clear the file; the 'y' written next must turn up in the
    // file itself, which needs a shared mapping.
    EXPECT_EQ(m->base()[0], 'x');
    m->base()[0] = 'y';
  }
  // Starting from 1 proves that the zeros come from the call. The mapping has gone out of scope by
  // now and taken its window with it.
  std::uint32_t base = 1, end = 1;
  dmamem_get_limits(&base, &end);
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(end, 0u);
  std::ifstream in(file, std::ios::binary);
  std::string const bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.size(), 8192u) << "the file is never resized";
  EXPECT_EQ(bytes[0], 'y');

  // Too small, missing, past the 32-bit bus: refused, and the window is left alone.
  struct Refusal {
    std::string file;
    U64 busBase;
    Zel::U32 bytes;
    char const* found;
  } const refusals[] = {
      {file, 0x20000000, 16384, "it is 8192 bytes, the run needs 16384"},
      {tree.root() + "/none", 0x20000000, 4096, "cannot open the DMA memory file"},
      {file, 0xFFFFF000, 8192, "passes the end of the 32-bit bus"},
  };
  // A window set by hand, so that a refusal which cleared it or put its own there would be seen
  // after each case. The last case fails because 0xFFFFF000 + 8192 is 0x100001000, beyond 32 bits.
  Hardware::dmaMemoryWindowIs(0x1000, 0x2000);
  for (Refusal const& r : refusals) {
    SCOPED_TRACE(r.found);
    s.file = r.file;
    s.busBase = r.busBase;
    s.bytes = r.bytes;
    try {
      Hardware::PinnedDmaMemory::PinnedDmaMemoryIs(s);
      ADD_FAILURE() << "not refused";
    } catch (Hardware::Pci::DeviceRefusal const& e) {
      EXPECT_NE(std::string(e.what()).find(r.found), std::string::npos) << e.what();
    }
    dmamem_get_limits(&base, &end);
    EXPECT_EQ(base, 0x1000u);
    EXPECT_EQ(end, 0x2000u);
  }
  // Clears the hand-set window, which would otherwise remain for later tests in this process.
  Hardware::dmaMemoryWindowIs(0, 0);
}

// The process's own locked memory: its frames read as the kernel gives them (root), or as zero,
// refused as such (without CAP_SYS_ADMIN). Pinned memory takes its bus address from them, or is
// refused when the machine gave a frame above 4 GiB.
TEST(PinnedDmaMemory, LockedMemoryTakesItsBusAddressFromThePagemap) {
  Hardware::PinnedDmaMemory::Settings s;
  s.source = Hardware::PinnedDmaMemory::Source::physical;
  s.bytes = 4096;
  std::vector<Hardware::Pci::Requirement> const probe =
      Hardware::PinnedDmaMemory::requirements(s.paths, s.bytes);
  // Stops the test here if the count is wrong, since the lines below index the list.
  ASSERT_EQ(probe.size(), 3u);
  EXPECT_EQ(probe[0].name, "huge pages");
  EXPECT_EQ(probe[1].name, "memlock limit");
  EXPECT_TRUE(probe[1].met) << probe[1].line();
  EXPECT_EQ(probe[2].name, "pagemap frames");
  // Decides which outcome is right: without root the frames must be hidden, while root may get
  // memory or be refused for a high frame.
  bool const root = ::geteuid() == 0;
  std::string const frames = probe[2].line();
  if (!root) {
    EXPECT_NE(frames.find("read as zero"), std::string::npos) << frames;
  } else if (!probe[2].met) {
    EXPECT_NE(frames.find("does not end below 4 GiB"), std::string::npos) << frames;
  }
  try {
    auto const m = Hardware::PinnedDmaMemory::PinnedDmaMemoryIs(s);
    // Getting this far without root would mean that hidden frames were taken for an address.
    EXPECT_TRUE(root);
    EXPECT_NE(m->busBase(), 0u);
    EXPECT_NE(m->how().find("(pagemap)"), std::string::npos) << m->how();
    std::uint32_t base = 0, end = 0;
    dmamem_get_limits(&base, &end);
    EXPECT_EQ(base, m->busBase());
    EXPECT_EQ(end, m->busBase() + 4096);
  } catch (Hardware::Pci::DeviceRefusal const& e) {
    std::string const why = e.what();
    // The reason must fit the user: root may be refused only for the 4 GiB limit, others only for
    // hidden frames.
    EXPECT_NE(why.find(root ? "does not end below 4 GiB" : "read as zero"), std::string::npos)
        << why;
  }
}

}  // namespace
