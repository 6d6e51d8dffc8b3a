/*
 * Checks a limit on failed tests with time points made up by the test, so an hour passes without
 * waiting: mayTest only asks, spend takes one from the budget, and the budget fills up again as
 * the time handed in moves on.
 */
#include "caster/logins/failure_budget.h"

#include <gtest/gtest.h>

namespace corvanel {
namespace {

using std::chrono::milliseconds;

TEST(FailureBudget, AllowsABurstThenASteadyRate) {
  const Clock::time_point start{};
  FailureBudget budget(10, start);
  int tested = 0;
  while (budget.mayTest(start)) {
    budget.spend();
    ++tested;
  }
  EXPECT_EQ(tested, 10) << "a full budget at once";
  EXPECT_EQ(budget.nextTestAt(), start + milliseconds(100));
  EXPECT_FALSE(budget.mayTest(start + milliseconds(99)));
  EXPECT_TRUE(budget.mayTest(start + milliseconds(100)));
  budget.spend();

  // A long pause refills the budget only up to its size.
  tested = 0;
  const Clock::time_point later = start + std::chrono::hours(1);
  while (budget.mayTest(later)) {
    budget.spend();
    ++tested;
  }
  EXPECT_EQ(tested, 10);

  // Over ten seconds of steady guessing, about ten a second get through.
  tested = 0;
  // The budget is empty at later and gains one test every 100 ms, so ten seconds give about 100;
  // the bounds leave one either way for the ends of the span.
  for (auto t = later; t < later + std::chrono::seconds(10); t += milliseconds(1)) {
    while (budget.mayTest(t)) {
      budget.spend();
      ++tested;
    }
  }
  EXPECT_GE(tested, 99);
  EXPECT_LE(tested, 101);
}

TEST(FailureBudget, TestsThatPassCostNothing) {
  const Clock::time_point start{};
  FailureBudget budget(1, start);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(budget.mayTest(start));
  budget.spend();
  EXPECT_FALSE(budget.mayTest(start));
  EXPECT_EQ(budget.nextTestAt(), start + std::chrono::seconds(1));
}

}  // namespace
}  // namespace corvanel
