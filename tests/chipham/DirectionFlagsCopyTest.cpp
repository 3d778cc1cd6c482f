// Copying the HAM's in-progress flags: a copy, an assignment over other flags and an assignment
// of the flags to themselves each leave exactly the members of the source, for every set of
// members the two directions can have.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ChipHamTesting.h"
#include "chipham/SandCmicDmaChipHam.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaOperation;
using Sand::DirectionFlags;
using Sand::dmaRead;
using Sand::dmaWrite;
using Members = DirectionMembers;

// Each direction absent, false or true: nine sets of members.
std::vector<DirectionFlags> everySet() {
  std::vector<DirectionFlags> out;
  for (int write = 0; write < 3; ++write) {
    for (int read = 0; read < 3; ++read) {
      DirectionFlags flags;
      if (write > 0) flags.is(dmaWrite(), write == 2);
      if (read > 0) flags.is(dmaRead(), read == 2);
      out.push_back(flags);
    }
  }
  return out;
}

TEST(DirectionFlagsCopy, CopyAssignmentAndSelfAssignmentKeepTheSourcesMembers) {
  for (DirectionFlags const& source : everySet()) {
    Members const want = membersOf(source);
    DirectionFlags const copy(source);
    EXPECT_EQ(membersOf(copy), want);
    for (DirectionFlags const& before : everySet()) {
      DirectionFlags target = before;
      target = source;
      EXPECT_EQ(membersOf(target), want);
    }
    DirectionFlags self = source;
    DirectionFlags& alias = self;
    self = alias;
    EXPECT_EQ(membersOf(self), want);
  }
}

}  // namespace
}  // namespace Hardware::Test
