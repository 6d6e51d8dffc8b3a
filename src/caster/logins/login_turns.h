// Whose login request is tested next on a side, and which connection makes
// room for a new one: turns per address, so that one noisy address (a
// scanner, a device with a wrong password reconnecting at once) cannot lock
// the real base or rover out. Pure: the caller gives the time and the
// connections, by the key of their address (see address_key.h).
//
// The rules:
// - Addresses take turns: of the addresses with a request waiting, the one
//   with no recent failure goes first, then the one whose last turn lies
//   furthest back; an address never served yet counts as served longest
//   ago. Within an address, its requests go in the order they completed.
// - A failed test, or an answered sourcetable request, costs one of the
//   side's budget (a burst, then a steady rate) and one of its address's,
//   which is smaller; a test waits until both have one. A correct login
//   costs nothing and clears its address's record.
// - An address the side has no record of (none failed or asked lately) is
//   not made to wait for the side's budget: its first test comes out of a
//   budget of first tests of its own (a larger burst, the side's rate), so
//   a real peer behind many guessing addresses is tested at once, and the
//   guessers' first tries do not use up the budget their retries need.
// - Each address holds at most maxPerAddress slots: its next connection
//   makes room by closing its own oldest. When the side's slots are full,
//   an address that failed lately loses a slot before one that did not;
//   then the oldest connection of the address holding the most goes
//   (counting the newcomer); among addresses holding as many, the one
//   that would be served last; among those, the one whose oldest
//   connection is oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caster/logins/failure_budget.h"
#include "net/net.h"

namespace corvanel {

// How long a failed test marks its address, and how many addresses a side
// remembers (the record of the address whose last turn lies furthest back
// goes first).
constexpr std::chrono::minutes kFailureMemory(10);
constexpr std::size_t kMaxAddressRecords = 1024;
// The burst of first tests of addresses the side has no record of.
constexpr int kFirstTestsBurst = 256;

class LoginTurns {
 public:
  LoginTurns(int sideFailuresPerSecond, int addressFailuresPerSecond,
             Clock::time_point now);

  struct Choice {
    // Index into the waiting requests of the one to test now; nothing while
    // the budgets allow no test.
    std::optional<std::size_t> next;
    // When to ask again, when nothing may be tested now.
    Clock::time_point retryAt;
  };
  // waiting: the address of each complete request waiting for its test, in
  // the order the requests completed.
  Choice next(const std::vector<std::string_view>& waiting,
              Clock::time_point now);

  // slots: the address of each connection holding a slot, oldest first;
  // newcomer: the address of the connection just accepted. The index of
  // the connection to close first, or nothing when there is room.
  std::optional<std::size_t> evict(const std::vector<std::string_view>& slots,
                                   std::string_view newcomer,
                                   std::size_t maxPerSide,
                                   std::size_t maxPerAddress,
                                   Clock::time_point now) const;

  // A test failed (or a sourcetable was answered): both budgets pay, and
  // the address's turn is counted; failed marks it as a guesser.
  void charge(std::string_view address, bool failed, Clock::time_point now);
  // A correct login: the address is as if new.
  void loggedIn(std::string_view address);

  // For tests and the status page: whether the address failed recently.
  bool recentlyFailed(std::string_view address, Clock::time_point now) const;

 private:
  struct Record {
    Record(int perSecond, Clock::time_point now) : budget(perSecond, now) {}
    FailureBudget budget;
    std::uint64_t lastTurn = 0;
    Clock::time_point lastTurnAt;
    std::optional<Clock::time_point> lastFailedAt;
  };
  // Lower is served sooner: (recently failed, last turn).
  std::pair<bool, std::uint64_t> rank(std::string_view address,
                                      Clock::time_point now) const;
  void forgetStale(Clock::time_point now);

  FailureBudget side_;
  FailureBudget firstTests_;
  int addressPerSecond_;
  std::uint64_t turns_ = 0;
  std::map<std::string, Record, std::less<>> records_;
};

}  // namespace corvanel
