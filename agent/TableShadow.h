// TableShadow: what the agent believes one modelled chip table holds, entry by entry.
//
// Every write that ends dmaSucceeded copies the bytes it laid into DMA memory into the shadow
// and marks those entries known; a write that ends any other way may have moved part of its
// range, so its entries become unknown. A read is compared only over known entries, so a
// mismatch is always a real fault (a transfer that moved wrong bytes, or one that went too
// far and overwrote a neighbour that the shadow still remembers). The seeded pattern makes
// every run with the same seed lay the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Agent {

// Fills `out` with the pattern of one transfer: a function of (seed, stream, transfer) only.
void fillPattern(std::span<std::uint8_t> out, std::uint64_t seed, std::uint64_t stream,
                 std::uint64_t transfer);

struct CompareResult {
  std::uint64_t bytesCompared = 0;
  std::uint64_t bytesMismatched = 0;
  std::uint32_t firstMismatchEntry = 0;  // table entry of the first mismatch, when any
};

class TableShadow {
 public:
  TableShadow(std::uint32_t entries, std::uint32_t entrySize);

  std::uint32_t entries() const { return entries_; }
  std::uint32_t entrySize() const { return entrySize_; }
  bool known(std::uint32_t entry) const { return known_[entry]; }
  std::uint32_t knownEntries(std::uint32_t first, std::uint32_t count) const;

  // A successful write of `bytes` (count * entrySize bytes) at entry `first`.
  void written(std::uint32_t first, std::span<std::uint8_t const> bytes);
  // A write that did not end dmaSucceeded: its entries are no longer known.
  void forget(std::uint32_t first, std::uint32_t count);
  // Compares `bytes`, read from entries [first, first + bytes.size() / entrySize), with the
  // known entries of the shadow.
  CompareResult compare(std::uint32_t first, std::span<std::uint8_t const> bytes) const;

 private:
  std::uint32_t entries_;
  std::uint32_t entrySize_;
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> known_;
};

}  // namespace Agent
