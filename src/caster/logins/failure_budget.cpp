/*
 * Keeps a fractional count of failures left, topped up for the time passed whenever mayTest is
 * asked; spend and nextTestAt work on the count as last refilled.
 */
#include "caster/logins/failure_budget.h"

#include <algorithm>

namespace corvanel {

FailureBudget::FailureBudget(int perSecond, Clock::time_point now)
    : FailureBudget(perSecond, perSecond, now) {}

FailureBudget::FailureBudget(int perSecond, int burst, Clock::time_point now)
    : perSecond_(std::max(perSecond, 1)),
      burst_(std::max(burst, 1)),
      left_(burst_),
      refilledAt_(now) {}

void FailureBudget::refill(Clock::time_point now) {
  if (now <= refilledAt_) return;
  std::chrono::duration<double> passed = now - refilledAt_;
  left_ = std::min(burst_, left_ + passed.count() * perSecond_);
  refilledAt_ = now;
}

bool FailureBudget::mayTest(Clock::time_point now) {
  refill(now);
  return left_ >= 1.0;
}

void FailureBudget::spend() { left_ -= 1.0; }

Clock::time_point FailureBudget::nextTestAt() const {
  if (left_ >= 1.0) return refilledAt_;
  // With left_ at -1 and 2 a second the wait is one second. Rounding up keeps the time from
  // falling before a whole failure is left.
  std::chrono::duration<double> wait((1.0 - left_) / perSecond_);
  return refilledAt_ +
         std::chrono::ceil<Clock::duration>(wait);
}

}  // namespace corvanel
