// How many failed login tests a side may still make: a bucket that refills at
// a steady rate, so guessing a secret is slow however many connections or
// pipelined requests carry the guesses. Pure; the caller gives the time.
#pragma once

#include "net/net.h"

namespace corvanel {

class FailureBudget {
 public:
  // perSecond failures a second on average, at most perSecond at once.
  FailureBudget(int perSecond, Clock::time_point now);
  // burst at once, refilled at perSecond.
  FailureBudget(int perSecond, int burst, Clock::time_point now);

  // Whether a request may be tested now.
  bool mayTest(Clock::time_point now);
  // Counts one failed test.
  void spend();
  // When the next test may be made, for a budget that has none left.
  Clock::time_point nextTestAt() const;

 private:
  void refill(Clock::time_point now);

  double perSecond_;
  double burst_;
  double left_;
  Clock::time_point refilledAt_;
};

}  // namespace corvanel
