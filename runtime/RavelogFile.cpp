/*
 * Judges whether a header and file size fit the ring layout, converts descriptors to and from
 * their stored bytes, and supplies the low-level read and descriptor ownership. An entry is a
 * 12-byte head (id, line, two text lengths) followed by the two texts without terminators; parsing
 * and appending must agree on it byte for byte. Numbers are copied in the machine's own byte
 * order. Nothing here keeps state between calls except Fd.
 */
#include "runtime/RavelogFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Zel::RavelogFile {

std::string ringProblem(Header const& h, U64 size) {
  if (size < kSlotsOffset) return "is too short to be a ring file";
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return "is not a ring file";
  if (h.version != kVersion) return "has unknown version " + std::to_string(h.version);
  if (h.slotSize != kSlotBytes)
    return "has slot size " + std::to_string(h.slotSize) + ", not " + std::to_string(kSlotBytes);
  if (h.slotCount == 0) return "has no slots";
  if (h.descBytes > kDescBytes)
    return "claims " + std::to_string(h.descBytes) + " bytes of descriptors, more than the " +
           std::to_string(kDescBytes) + " there is room for";
  // With one slot this is 4096 + 65536 + 256 = 69888 bytes. A 32-bit slot count cannot overflow
  // the 64-bit product.
  U64 const want = ringBytesFor(h.slotCount);
  if (size < want)
    return "is cut short: its header promises " + std::to_string(want) + " bytes for " +
           std::to_string(h.slotCount) + " slots, the file has " + std::to_string(size);
  if (size > want)
    return "has " + std::to_string(size - want) + " bytes beyond the last of its " +
           std::to_string(h.slotCount) + " slots";
  return "";
}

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
    // Both lengths are checked before any text is read. An entry refused here leaves off at its
    // start, so the caller sees a stop below used.
    if (off + 12 + fileLen + fmtLen > used || id != out.size() + 1) break;
    char const* text = reinterpret_cast<char const*>(p + 12);
    out.push_back(
        {std::string(text, fileLen), static_cast<int>(line), std::string(text + fileLen, fmtLen)});
    off += 12 + fileLen + fmtLen;
  }
  if (stoppedAt != nullptr) *stoppedAt = off;
  return out;
}

bool appendDescriptor(std::vector<unsigned char>& area, U32 id, Descriptor const& d,
                      Descriptor* stored) {
  // The cuts keep both lengths within 16 bits; the largest entry takes 12 + 1024 + 4096 = 5132
  // bytes.
  U16 const fileLen = static_cast<U16>(std::min<std::size_t>(d.file.size(), 1024));
  U16 const fmtLen = static_cast<U16>(std::min<std::size_t>(d.format.size(), 4096));
  std::size_t const need = 12 + fileLen + fmtLen;
  // Refusing before the resize leaves area and stored untouched.
  if (area.size() + need > kDescBytes) return false;
  std::size_t const at = area.size();
  area.resize(at + need);
  unsigned char* p = area.data() + at;
  U32 const line = static_cast<U32>(d.line);
  std::memcpy(p, &id, 4);
  std::memcpy(p + 4, &line, 4);
  std::memcpy(p + 8, &fileLen, 2);
  std::memcpy(p + 10, &fmtLen, 2);
  std::memcpy(p + 12, d.file.data(), fileLen);
  std::memcpy(p + 12 + fileLen, d.format.data(), fmtLen);
  *stored = {d.file.substr(0, fileLen), d.line, d.format.substr(0, fmtLen)};
  return true;
}

bool preadAll(int fd, void* buf, std::size_t n, U64 off) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t const r = ::pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // pread leaves errno alone at end of file, so a stale value would pass for a read error.
      if (r == 0) errno = 0;
      return false;
    }
    // A short read is not a failure; the loop asks for the remainder.
    p += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<U64>(r);
  }
  return true;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace Zel::RavelogFile
