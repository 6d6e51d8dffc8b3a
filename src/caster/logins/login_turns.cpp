#include "caster/logins/login_turns.h"

#include <algorithm>
#include <tuple>

namespace corvanel {

LoginTurns::LoginTurns(int sideFailuresPerSecond, int addressFailuresPerSecond,
                       Clock::time_point now)
    : side_(sideFailuresPerSecond, now),
      firstTests_(sideFailuresPerSecond, std::max(kFirstTestsBurst, sideFailuresPerSecond), now),
      addressPerSecond_(addressFailuresPerSecond) {}

std::pair<bool, std::uint64_t> LoginTurns::rank(std::string_view address,
                                                Clock::time_point now) const {
  auto found = records_.find(address);
  if (found == records_.end()) return {false, 0};
  const Record& record = found->second;
  bool failed = record.lastFailedAt && now - *record.lastFailedAt < kFailureMemory;
  return {failed, record.lastTurn};
}

bool LoginTurns::recentlyFailed(std::string_view address,
                                Clock::time_point now) const {
  return rank(address, now).first;
}

LoginTurns::Choice LoginTurns::next(const std::vector<std::string_view>& waiting,
                                    Clock::time_point now) {
  const bool sideMay = side_.mayTest(now);
  const bool firstMay = firstTests_.mayTest(now);
  Choice choice{std::nullopt, Clock::time_point::max()};
  std::pair<bool, std::uint64_t> best;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    auto found = records_.find(waiting[i]);
    if (found == records_.end() ? !sideMay && !firstMay : !sideMay) {
      choice.retryAt = std::min(choice.retryAt, side_.nextTestAt());
      continue;
    }
    if (found != records_.end() && !found->second.budget.mayTest(now)) {
      choice.retryAt = std::min(choice.retryAt, found->second.budget.nextTestAt());
      continue;
    }
    std::pair<bool, std::uint64_t> rankHere = rank(waiting[i], now);
    // Strictly better only: within a rank, the request that completed first.
    if (!choice.next || rankHere < best) {
      choice.next = i;
      best = rankHere;
    }
  }
  return choice;
}

std::optional<std::size_t> LoginTurns::evict(
    const std::vector<std::string_view>& slots, std::string_view newcomer,
    std::size_t maxPerSide, std::size_t maxPerAddress,
    Clock::time_point now) const {
  // Each address's slots and its oldest connection, in order of first slot.
  struct Holder {
    std::string_view address;
    std::size_t held;
    std::size_t oldest;
  };
  std::vector<Holder> holders;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto holder = std::find_if(holders.begin(), holders.end(),
                               [&](const Holder& h) { return h.address == slots[i]; });
    if (holder == holders.end())
      holders.push_back({slots[i], slots[i] == newcomer ? 2u : 1u, i});
    else
      ++holder->held;
  }
  for (const Holder& holder : holders) {
    if (holder.address == newcomer && holder.held > maxPerAddress)
      return holder.oldest;
  }
  if (slots.size() < maxPerSide || holders.empty()) return std::nullopt;
  // The most slots first, then the address served last; holders are in
  // order of their oldest connection, so a tie keeps the oldest.
  const Holder* chosen = &holders.front();
  for (const Holder& holder : holders) {
    auto key = [&](const Holder& h) {
      std::pair<bool, std::uint64_t> served = rank(h.address, now);
      return std::make_tuple(served.first, h.held, served.second);
    };
    if (key(holder) > key(*chosen)) chosen = &holder;
  }
  return chosen->oldest;
}

void LoginTurns::charge(std::string_view address, bool failed,
                        Clock::time_point now) {
  auto found = records_.find(address);
  // An address's first test is paid from the first tests' budget while it
  // has some; the side's may then go without (see next()).
  if (found != records_.end() || !firstTests_.mayTest(now)) {
    side_.mayTest(now);  // brings it up to date before it pays
    side_.spend();
  } else {
    firstTests_.spend();
  }
  if (found == records_.end()) {
    if (records_.size() >= kMaxAddressRecords) forgetStale(now);
    found = records_.emplace(std::string(address), Record(addressPerSecond_, now))
                .first;
  }
  Record& record = found->second;
  record.budget.mayTest(now);
  record.budget.spend();
  record.lastTurn = ++turns_;
  record.lastTurnAt = now;
  if (failed) record.lastFailedAt = now;
}

void LoginTurns::loggedIn(std::string_view address) {
  auto found = records_.find(address);
  if (found != records_.end()) records_.erase(found);
}

void LoginTurns::forgetStale(Clock::time_point now) {
  // A record whose last turn is this old has its budget back and marks
  // nothing any more.
  for (auto it = records_.begin(); it != records_.end();) {
    if (now - it->second.lastTurnAt >= kFailureMemory)
      it = records_.erase(it);
    else
      ++it;
  }
  if (records_.size() < kMaxAddressRecords) return;
  auto longestAgo = std::min_element(
      records_.begin(), records_.end(), [](const auto& a, const auto& b) {
        return a.second.lastTurnAt < b.second.lastTurnAt;
      });
  records_.erase(longestAgo);
}

}  // namespace corvanel
