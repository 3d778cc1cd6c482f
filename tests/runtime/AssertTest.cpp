// The assertion facility: a failed assertion names the expression (or the given message) and
// its call site on stderr and stops the process; a holding one costs one evaluation.
#include <gtest/gtest.h>

#include <csignal>

#include "runtime/Assert.h"

namespace {

int evaluations = 0;
bool counted(bool v) {
  ++evaluations;
  return v;
}

TEST(AssertDeathTest, FailedAssertionNamesTheExpressionAndStops) {
  int const queued = 2;
  EXPECT_DEATH(ZEL_ASSERT(queued + 1 == 4),
               "^assertion failed: queued \\+ 1 == 4 \\(.*AssertTest\\.cpp:[0-9]+ TestBody\\)\n$");
}

TEST(AssertDeathTest, FailedAssertionWithAMessageShowsTheMessage) {
  EXPECT_DEATH(ZEL_ASSERT_MSG(counted(false), "the queue lost its head"),
               "^assertion failed: the queue lost its head \\(.*AssertTest\\.cpp:[0-9]+ ");
}

TEST(AssertDeathTest, FailedAssertionAbortsTheProcess) {
  EXPECT_EXIT(ZEL_ASSERT(false), ::testing::KilledBySignal(SIGABRT), "assertion failed: false");
}

TEST(AssertTest, HoldingAssertionEvaluatesItsExpressionOnce) {
  evaluations = 0;
  ZEL_ASSERT(counted(true));
  ZEL_ASSERT_MSG(counted(true), "never shown");
  EXPECT_EQ(evaluations, 2);
}

}  // namespace
