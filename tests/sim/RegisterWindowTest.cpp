// The real register window (Fru::MmioHamImpl over a mapped file) and the DMA memory region
// with its bus base, as the host side and a chip model both see them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

#include "SimTestSupport.h"
#include "SmallFilesystem.h"
#include "platform/DmaMemory.h"
#include "platform/DmaMemoryRegion.h"
#include "platform/MmioHamImpl.h"
#include "runtime/Exception.h"

namespace Hardware::Sim::Test {
namespace {

// A plain file of `bytes` zero bytes, and a second mapping of it (the device's side).
class WindowFile {
 public:
  // The size is set on a freshly truncated file, so every register starts at zero, and MAP_SHARED
  // makes a store through either mapping visible in the other. A size of 0 gives a file that
  // serves by its path alone: mmap refuses an empty length, so device() has nothing to point at.
  WindowFile(std::string path, U32 bytes) : path_(std::move(path)), bytes_(bytes) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::ftruncate(fd_, bytes), 0);
    device_ = static_cast<U32*>(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
  }
  // The descriptor stays open until here because truncate() needs it after the mapping is made.
  ~WindowFile() {
    ::munmap(device_, bytes_);
    ::close(fd_);
  }
  std::string const& path() const { return path_; }
  // Turns a byte address into a word index, e.g. 0x42C / 4 = 0x10B. The address is not checked, so
  // it must lie inside the file.
  U32& device(U32 address) { return device_[address / 4]; }
  // Leaves both mappings in place but takes the bytes from under them, so device() must not be
  // used afterwards.
  void truncate() { EXPECT_EQ(::ftruncate(fd_, 0), 0); }

 private:
  std::string path_;
  U32 bytes_;
  int fd_;
  U32* device_;
};

TEST(MmioHamImpl, AccessesReachTheFileAtTheByteAddress) {
  ScratchDir dir;
  WindowFile file(dir.file("bar"), 0x1000);
  auto mmio = Fru::MmioHamImpl::MmioHamImplIs(file.path());
  EXPECT_TRUE(mmio->hwPresent());
  // No size was given, so the window takes in the whole file.
  EXPECT_EQ(mmio->windowBytes(), 0x1000u);
  mmio->write32(0x42C, 0x20001);
  EXPECT_EQ(file.device(0x42C), 0x20001u);
  // 0xFFC is the last whole word of a 0x1000-byte window. This direction goes from the device to
  // the host, the write above from the host to the device.
  file.device(0xFFC) = 0xDEADBEEF;
  U32 v = 0;
  mmio->read32(0xFFC, v);
  EXPECT_EQ(v, 0xDEADBEEFu);
  EXPECT_EQ(mmio->strayAccesses(), 0u);
}

TEST(MmioHamImpl, StrayAccessesReadAllOnesDropWritesAndAreCounted) {
  ScratchDir dir;
  WindowFile file(dir.file("bar"), 0x1000);
  // Only the lower half of the file is mapped. The word at 0x800 therefore exists in the file, and
  // a write that slipped past the bound would show there.
  auto mmio = Fru::MmioHamImpl::MmioHamImplIs(file.path(), 0x800);
  // One address per way to stray: the first byte past the window; one so high that address + 4
  // wraps to 0 in 32 bits and would pass a careless bound check; a misaligned one in the middle;
  // and a misaligned one whose four bytes would run to 0x801, across the end.
  for (U32 address : {0x800u, 0xFFFFFFFCu, 0x42Eu, 0x7FDu}) {
    U32 v = 0;
    mmio->read32(address, v);
    EXPECT_EQ(v, 0xFFFFFFFFu) << std::hex << address;
    mmio->write32(address, 7);
  }
  EXPECT_EQ(file.device(0x800), 0u) << "outside the mapped part";
  EXPECT_EQ(file.device(0x42C), 0u) << "a misaligned write touches no word";
  // Four addresses, each read once and written once.
  EXPECT_EQ(mmio->strayAccesses(), 8u);
}

TEST(MmioHamImpl, UnmappedWindowIsNotPresentAndReadsAllOnes) {
  ScratchDir dir;
  WindowFile file(dir.file("bar"), 0x1000);
  auto mmio = Fru::MmioHamImpl::MmioHamImplIs(file.path());
  mmio->hwPresentIs(false);
  EXPECT_FALSE(mmio->hwPresent());
  // Presence is switched back on first, so that the absence seen after unmap() comes from the
  // unmapping and not from the flag.
  mmio->hwPresentIs(true);
  mmio->unmap();
  EXPECT_FALSE(mmio->hwPresent());
  U32 v = 0;
  mmio->read32(0, v);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  mmio->write32(0, 1);
  // The file's own mapping is still there, which is how the dropped write can be checked.
  EXPECT_EQ(file.device(0), 0u);
}

TEST(MmioHamImpl, UnusableFilesAreRefusedWithTheReason) {
  ScratchDir dir;
  WindowFile file(dir.file("bar"), 0x1000);
  struct Case {
    std::string path;
    U64 bytes;
    char const* reason;
  };
  // 0x1002 is both misaligned and larger than the file, so this case also fixes that the alignment
  // is reported first. 0x2000 is a multiple of 4 and fails on the size alone.
  Case const cases[] = {
      {dir.file("missing"), 0, "No such file"},
      {file.path(), 0x1002, "not a multiple of 4"},
      {file.path(), 0x2000, "exceeds the file"},
  };
  for (Case const& c : cases) {
    try {
      Fru::MmioHamImpl::MmioHamImplIs(c.path, c.bytes);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << c.path << " was mapped";
    } catch (Zel::RangeException const& e) {
      EXPECT_NE(e.message().find(c.path), std::string::npos) << e.message();
      EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
    }
  }
  // An empty file exists and opens, but offers no register to map.
  WindowFile empty(dir.file("empty"), 0);
  EXPECT_THROW(Fru::MmioHamImpl::MmioHamImplIs(empty.path()), Zel::RangeException);
}

TEST(MmioHamImpl, TruncatingTheFileMakesTheNextAccessRaiseSigbus) {
  ScratchDir dir;
  WindowFile file(dir.file("bar"), 0x1000);
  auto mmio = Fru::MmioHamImpl::MmioHamImplIs(file.path());
  // Borrowed from mmio, which must stay alive while the lambdas use it.
  Fru::MmioHamImpl* const raw = mmio.ptr();
  U32 v = 0;
  // The same read before the truncation is the control: it shows that the later signal comes from
  // the lost bytes and not from the address.
  EXPECT_FALSE(raisesSigbus([&] { raw->read32(0x10, v); }));
  file.truncate();
  EXPECT_TRUE(raw->hwPresent()) << "still mapped: the engine finds out through the SIGBUS";
  EXPECT_TRUE(raisesSigbus([&] { raw->read32(0x10, v); }));
  EXPECT_TRUE(raisesSigbus([&] { raw->write32(0x10, 1); }));
}

TEST(MmioHamImpl, ObserverSeesReadsBeforeAndAfterAndWritesAfterTheAccess) {
  ScratchDir dir;
  WindowFile file(dir.file("bar"), 0x1000);
  auto mmio = Fru::MmioHamImpl::MmioHamImplIs(file.path());
  std::vector<std::string> seen;
  mmio->observerIs([&](Fru::MmioHamImpl::Access a, U32 address) {
    char const* const kind = a == Fru::MmioHamImpl::Access::read       ? "read "
                             : a == Fru::MmioHamImpl::Access::readDone ? "read done "
                                                                       : "write ";
    // The value is noted before the device answers below, so the "read" entry still shows the 5
    // written earlier and only "read done" shows 99.
    seen.push_back(kind + std::to_string(address) + " holds " +
                   std::to_string(file.device(address)));
    // Changing the register inside the read notification must affect the value that this very read
    // returns, which is how a model can step before the host sees its status.
    if (a == Fru::MmioHamImpl::Access::read) file.device(address) = 99;  // the device answers
  });
  mmio->write32(8, 5);
  U32 v = 0;
  mmio->read32(8, v);
  mmio->read32(0x2000, v);  // stray: no device sees it
  EXPECT_EQ(seen, (std::vector<std::string>{"write 8 holds 5", "read 8 holds 5",
                                            "read done 8 holds 99"}));
  // The stray read overwrote the value of the read before it, so register 8 is read once more to
  // check that the host gets the device's 99.
  EXPECT_EQ(v, 0xFFFFFFFFu);
  mmio->read32(8, v);
  EXPECT_EQ(v, 99u);
}

TEST(DmaMemoryRegion, ReportsItsWindowAndWithdrawsItWhenGone) {
  {
    // The inner scope ends the region's life, and the limits are asked for again after it.
    auto region = DmaMemoryRegion::DmaMemoryRegionIs({"", 0x20000000, 0x10000});
    U32 base = 0;
    U32 end = 0;
    dmamem_get_limits(&base, &end);
    EXPECT_EQ(base, 0x20000000u);
    // The end is exclusive: 0x20000000 + 0x10000.
    EXPECT_EQ(end, 0x20010000u);
    EXPECT_EQ(region->busEnd(), end);
  }
  // Starting from 1 shows that the zeros are written by the call and are not left over.
  U32 base = 1;
  U32 end = 1;
  dmamem_get_limits(&base, &end);
  EXPECT_EQ(base, 0u);
  EXPECT_EQ(end, 0u);

  // A region replaced by a new one with the same window leaves the new one's window in place.
  auto first = DmaMemoryRegion::DmaMemoryRegionIs({"", 0x20000000, 0x10000});
  auto second = DmaMemoryRegion::DmaMemoryRegionIs({"", 0x20000000, 0x10000});
  // The first region goes after the second has reported the same limits. Withdrawing them just
  // because they match its own would leave the living region without a window.
  first = nullptr;
  dmamem_get_limits(&base, &end);
  EXPECT_EQ(base, 0x20000000u);
  EXPECT_EQ(end, 0x20010000u);
}

TEST(DmaMemoryRegion, BusAddressesMapToOffsetsInsideTheWindowOnly) {
  auto region = DmaMemoryRegion::DmaMemoryRegionIs({"", 0x1000, 0x1000});
  struct Case {
    U32 address;
    // Wider than the address on purpose: 0x1800 + 0xFFFFFFFF wraps to 0x17FF in 32 bits, which
    // would look like an end inside the window.
    U64 length;
    bool inside;
  };
  // The window is half open, from 0x1000 up to but not including 0x2000. One byte at 0x1FFF fits
  // and two do not, while an empty range may sit right at the end.
  Case const cases[] = {
      {0x1000, 0x1000, true}, {0x1000, 0, true},           {0x2000, 0, true},
      {0x1FFF, 1, true},      {0x0FFF, 1, false},          {0x1FFF, 2, false},
      {0x2000, 1, false},     {0x1800, 0xFFFFFFFF, false}, {0xFFFFFFFF, 1, false},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(region->contains(c.address, c.length), c.inside)
        << std::hex << c.address << "+" << c.length;
    // The pointer is null exactly when contains() says no, so an empty range at the end of the
    // window still gets a pointer.
    EXPECT_EQ(region->bytesAt(c.address, c.length) != nullptr, c.inside);
  }
  EXPECT_EQ(region->bytesAt(0x1800, 1) - region->bytesAt(0x1000, 1), 0x800);
  EXPECT_EQ(region->offsetOf(0x1800), 0x800u);
}

TEST(DmaMemoryRegion, AFileBackedRegionSharesItsBytesWithEveryMappingOfTheFile) {
  ScratchDir dir;
  auto region = DmaMemoryRegion::DmaMemoryRegionIs({dir.file("dma"), 0x100000, 0x2000});
  // Opened without O_CREAT, so this succeeds only because the region has made the file.
  int const fd = ::open(dir.file("dma").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // A mapping outlives its descriptor, so the descriptor can be closed at once.
  auto* other =
      static_cast<U8*>(::mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ::close(fd);
  ASSERT_NE(other, MAP_FAILED);
  // One byte goes each way: offset 0x10 from the region to the file, and the last byte, 0x1FFF,
  // from the file to the region.
  region->bytesAt(0x100010, 1)[0] = 0xCD;
  other[0x1FFF] = 0x42;
  EXPECT_EQ(other[0x10], 0xCD);
  EXPECT_EQ(region->bytesAt(0x101FFF, 1)[0], 0x42);
  ::munmap(other, 0x2000);
}

// Someone else's file (a host's DMA memory seen from a device's process, a virtual machine's
// RAM): mapped as it is from an offset that need not be a page's, never created or resized, and
// refused whole when it cannot serve.
TEST(DmaMemoryRegion, AnExistingFileIsMappedAsItIsFromItsOffset) {
  ScratchDir dir;
  std::string const path = dir.file("ram");
  constexpr U32 kFileBytes = 3 * 4096;
  {
    std::vector<U8> bytes(kFileBytes);
    // 251 does not divide the page size, so the same offset in neighbouring pages holds different
    // values (byte 0 is 0, byte 4096 is 80), and a mapping that is off by a page cannot pass.
    for (U32 i = 0; i < kFileBytes; ++i) bytes[i] = static_cast<U8>(i % 251);
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(kFileBytes));
    ::close(fd);
  }
  // Bus address 0x100000 stands for file byte 5000, which is 904 bytes into the second page, and
  // the region's 6000 bytes end before file byte 11000.
  DmaMemoryRegion::Settings s{path, 0x100000, 6000, true, 5000};
  {
    auto const region = DmaMemoryRegion::DmaMemoryRegionIs(s);
    EXPECT_EQ(region->bytesAt(0x100000, 1)[0], 5000 % 251);
    EXPECT_EQ(region->bytesAt(0x100000 + 5999, 1)[0], (5000 + 5999) % 251);
    // The second byte would be file byte 11000, which exists in the file but lies outside the
    // region: the region's length is the limit, not the file's.
    EXPECT_EQ(region->bytesAt(0x100000 + 5999, 2), nullptr);
    region->bytesAt(0x100000 + 100, 1)[0] = 0xAB;
  }
  // Read through a new descriptor after the region is gone: bus offset 100 is file byte 5000 +
  // 100.
  int const fd = ::open(path.c_str(), O_RDONLY);
  U8 b = 0;
  EXPECT_EQ(::pread(fd, &b, 1, 5100), 1);
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), kFileBytes);  // never resized
  ::close(fd);

  ::mkdir(dir.file("folder").c_str(), 0700);
  // The third case runs one byte past the end of the file (offset kFileBytes - 0xFFF plus 0x1000),
  // and the fourth starts exactly at the end, where not even one byte is left.
  DmaMemoryRegion::Settings const bad[] = {
      {dir.file("missing"), 0x100000, 0x1000, true, 0},  // never created
      {dir.file("folder"), 0x100000, 0x1000, true, 0},
      {path, 0x100000, 0x1000, true, kFileBytes - 0xFFF},  // ends past the file
      {path, 0x100000, 1, true, kFileBytes},
      {"", 0x100000, 0x1000, true, 0},
  };
  for (auto const& r : bad)
    EXPECT_THROW(DmaMemoryRegion::DmaMemoryRegionIs(r), Zel::RangeException) << r.path;
  EXPECT_NE(::access(dir.file("missing").c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kFileBytes);
}

TEST(DmaMemoryRegion, UnusableSettingsAreRefused) {
  DmaMemoryRegion::Settings const bad[] = {
      {"", 0x1000, 0},
      {"", 0xFFFFF000, 0x1000},  // its end would be 2^32
      {"/no/such/dir/dma", 0x1000, 0x1000},
  };
  for (auto const& s : bad)
    EXPECT_THROW(DmaMemoryRegion::DmaMemoryRegionIs(s), Zel::RangeException);
  // The highest end that a U32 can hold: 0xFFFFE000 + 0x1FFF. As the end is exclusive, the last
  // bus address covered is 0xFFFFFFFE.
  auto top = DmaMemoryRegion::DmaMemoryRegionIs({"", 0xFFFFE000, 0x1FFF});
  EXPECT_EQ(top->busEnd(), 0xFFFFFFFFu);
}

// The chip models' window files, as each kind's model makes its own.
using Kinds::ChipKind;
using Kinds::chipKinds;

Zel::Ptr<DmaMemoryRegion> smallMemory() {
  return DmaMemoryRegion::DmaMemoryRegionIs({"", 0x10000000, 0x10000});
}

// A window that a full filesystem cannot hold is refused when the model is made, naming the
// file and the reason, and leaves no file behind.
TEST(ChipModelWindow, FullFilesystemIsRefusedWhenTheModelIsMade) {
  testing_support::SmallFilesystem fs(256 * 1024);
  if (!fs.available()) GTEST_SKIP() << "no small filesystem here: " << fs.why();
  // Filled before any model is made, so even the kind with the smallest window finds no room.
  ASSERT_GT(fs.fill(), 0u);
  for (ChipKind const& k : chipKinds()) {
    SCOPED_TRACE(k.name);
    std::string const path = fs.path(std::string(k.name) + "-window");
    try {
      k.model(path, smallMemory(), {});
      ADD_FAILURE() << "made";
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), "chip model window " + path + ": cannot reserve " +
                                           std::to_string(k.windowBytes) +
                                           " bytes: No space left on device");
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the refused window was left behind";
  }
}

// A window made while there was room keeps working when the filesystem fills up: every
// register can be written, and no access ends the process with SIGBUS.
TEST(ChipModelWindow, WindowMadeWithRoomNeverFaultsOnAFullFilesystem) {
  testing_support::SmallFilesystem fs(1024 * 1024);
  if (!fs.available()) GTEST_SKIP() << "no small filesystem here: " << fs.why();
  for (ChipKind const& k : chipKinds()) {
    SCOPED_TRACE(k.name);
    // Made before the filler takes the remaining space; the order is the point of the test. A
    // window left sparse would get its blocks only on the first write, and with none free that
    // write would raise SIGBUS.
    Zel::Ptr<ChipModel> const model =
        k.model(fs.path(std::string(k.name) + "-window"), smallMemory(), {});
    // The filler is removed at the end of each round, so that the next kind's window finds room
    // again.
    std::string const filler = std::string(k.name) + "-filler";
    ASSERT_GT(fs.fill(filler), 0u);
    auto mmio = Fru::MmioHamImpl::MmioHamImplIs(model->windowPath());
    Fru::MmioHamImpl* const bus = mmio.ptr();
    U32 const words = k.windowBytes / 4;
    EXPECT_FALSE(raisesSigbus([bus, words] {
      // Writing every word touches every page, so no unreserved page can go unnoticed.
      for (U32 i = 0; i < words; ++i) bus->write32(i * 4, 0xA5A5A5A5);
    }));
    U32 v = 0;
    bus->read32(k.windowBytes - 4, v);
    EXPECT_EQ(v, 0xA5A5A5A5u);
    ::unlink(fs.path(filler).c_str());
  }
}

TEST(ChipModelWindow, FileSizeLimitIsRefusedWhenTheModelIsMade) {
  ScratchDir dir;
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process when a file would outgrow the limit. Ignored, it lets the
  // call fail with an error that the model can report.
  auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 64 * 1024;  // above FE1600's window, below Arad's and FE3200's
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcomes are collected and compared only after the limit and the handler are restored, so
  // a mismatch cannot leave either in force for later tests. The comparison relies on the order of
  // chipKinds().
  std::vector<std::string> messages;
  for (ChipKind const& k : chipKinds()) {
    try {
      k.model(dir.file(k.name), smallMemory(), {});
      messages.push_back("made");
    } catch (Zel::RangeException const& e) {
      messages.push_back(e.what());
    }
  }
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "chip model window " + dir.file("arad") + ": cannot reserve " +
                    std::to_string(AradChipModel::kWindowBytes) + " bytes: File too large",
                "made",
                "chip model window " + dir.file("fe3200") + ": cannot reserve " +
                    std::to_string(Fe3200ChipModel::kWindowBytes) + " bytes: File too large",
            }));
}

// A model over an existing window (a host's file): the file is used as it is, registers and
// all, and one too short for the chip is refused and left exactly as it was, never removed.
TEST(ChipModelWindow, AnExistingWindowIsUsedAsItIsOrRefusedAndLeftAlone) {
  ScratchDir dir;
  for (ChipDriver const* d : kChipDrivers) {
    ChipKind const& k = d->kind;
    SCOPED_TRACE(k.name);
    std::string const path = dir.file(std::string(k.name) + ".regs");
    // One word too short for the chip, then a page longer than it needs. O_TRUNC lets the second
    // round start afresh on the same path.
    for (U32 const size : {k.windowBytes - 4, k.windowBytes + 4096}) {
      int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      std::vector<U8> const ones(size, 0xFF);  // every word reads 0xFFFFFFFF
      ASSERT_EQ(::write(fd, ones.data(), size), static_cast<ssize_t>(size));
      ::close(fd);
      ChipModelSettings settings;
      settings.windowExisting = true;
      if (size < k.windowBytes) {
        EXPECT_THROW(k.model(path, smallMemory(), settings), Zel::RangeException);
      } else {
        auto const model = k.model(path, smallMemory(), settings);
        auto const bus = Fru::MmioHamImpl::MmioHamImplIs(path);
        U32 const status = d->resultAddress(false);
        U32 v = 0;
        bus->read32(status, v);
        EXPECT_EQ(v, 0xFFFFFFFFu);  // nothing written until it is reset
        model->doReset();
        bus->read32(status, v);
        EXPECT_EQ(v, 0u);
        bus->read32(d->resultAddress(true), v);
        EXPECT_EQ(v, 0u);
        // The bus maps the whole file, so this is a real read of the first extra word and not a
        // stray one: the reset cleared the result registers but left the bytes after the window
        // alone.
        bus->read32(k.windowBytes, v);  // past the registers: not the model's
        EXPECT_EQ(v, 0xFFFFFFFFu);
      }
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      // Checked after the model's scope has ended, so neither a refusal nor a model's end may
      // remove or resize the host's file.
      EXPECT_EQ(st.st_size, size);
    }
  }
}

}  // namespace
}  // namespace Hardware::Sim::Test
