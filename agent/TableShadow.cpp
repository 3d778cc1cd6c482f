/*
 * Produces repeatable transfer bytes and keeps a copy of a table's contents with one known flag
 * per entry. A successful write stores its bytes and sets the flags, forgetting clears only the
 * flags, and comparing checks data against flagged entries alone.
 */
#include "agent/TableShadow.h"

#include <cstring>

#include "runtime/Assert.h"

namespace Agent {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

void fillPattern(std::span<std::uint8_t> out, std::uint64_t seed, std::uint64_t stream,
                 std::uint64_t transfer) {
  std::uint64_t state = seed;
  // Scrambling between the XORs keeps stream and transfer apart: with a plain XOR, stream 1
  // transfer 2 would equal stream 2 transfer 1.
  state = splitmix64(state) ^ stream;
  state = splitmix64(state) ^ transfer;
  std::size_t i = 0;
  while (i < out.size()) {
    std::uint64_t word = splitmix64(state);
    // Low byte first, whatever the host's byte order; a 10-byte span takes eight bytes from one
    // word and two from the next.
    for (int b = 0; b < 8 && i < out.size(); ++b, ++i, word >>= 8)
      out[i] = static_cast<std::uint8_t>(word);
  }
}

TableShadow::TableShadow(std::uint32_t entries, std::uint32_t entrySize)
    : entries_(entries),
      entrySize_(entrySize),
      bytes_(static_cast<std::size_t>(entries) * entrySize),
      known_(entries, false) {}

std::uint32_t TableShadow::knownEntries(std::uint32_t first, std::uint32_t count) const {
  std::uint32_t n = 0;
  // Stops at the table's end: of 8 entries, first 6 and count 4 looks at 6 and 7.
  for (std::uint32_t e = first; e < first + count && e < entries_; ++e) n += known_[e] ? 1 : 0;
  return n;
}

void TableShadow::written(std::uint32_t first, std::span<std::uint8_t const> bytes) {
  std::uint32_t const count = static_cast<std::uint32_t>(bytes.size() / entrySize_);
  ZEL_ASSERT(bytes.size() % entrySize_ == 0 && first + count <= entries_);
  std::memcpy(bytes_.data() + static_cast<std::size_t>(first) * entrySize_, bytes.data(),
              bytes.size());
  for (std::uint32_t e = first; e < first + count; ++e) known_[e] = true;
}

void TableShadow::forget(std::uint32_t first, std::uint32_t count) {
  // The old bytes stay in bytes_, but compare() skips them until written() replaces them.
  for (std::uint32_t e = first; e < first + count && e < entries_; ++e) known_[e] = false;
}

CompareResult TableShadow::compare(std::uint32_t first, std::span<std::uint8_t const> bytes) const {
  CompareResult r;
  std::uint32_t const count = static_cast<std::uint32_t>(bytes.size() / entrySize_);
  ZEL_ASSERT(bytes.size() % entrySize_ == 0 && first + count <= entries_);
  bool seen = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t const e = first + i;
    // Adds nothing to bytesCompared, so zero mismatches can also mean nothing was compared.
    if (!known_[e]) continue;
    std::uint8_t const* want = bytes_.data() + static_cast<std::size_t>(e) * entrySize_;
    std::uint8_t const* got = bytes.data() + static_cast<std::size_t>(i) * entrySize_;
    r.bytesCompared += entrySize_;
    for (std::uint32_t b = 0; b < entrySize_; ++b) {
      if (want[b] == got[b]) continue;
      ++r.bytesMismatched;
      // Entry 0 is a valid answer, so `seen`, not a zero value, marks the first mismatch.
      if (!seen) r.firstMismatchEntry = e;
      seen = true;
    }
  }
  return r;
}

}  // namespace Agent
