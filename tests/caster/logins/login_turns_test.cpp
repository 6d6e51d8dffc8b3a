// The turn rules of a side's logins as tables: whose request is tested next
// and which connection makes room, for addresses holding many slots and
// few, with and without recent failures, before and after a correct login.
#include "caster/logins/login_turns.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "caster/logins/address_key.h"

namespace corvanel {
namespace {

using namespace std::chrono_literals;

// What an address did before the choice, oldest first.
enum class Did { failed, gotTable, loggedIn };
struct Past {
  std::string_view address;
  Did did;
  Clock::duration ago;
};

const Clock::time_point kNow = Clock::time_point() + 24h;

// The side's budget is 10 a second, an address's 2.
LoginTurns turnsAfter(const std::vector<Past>& history) {
  LoginTurns turns(10, 2, kNow - 1h);
  for (const Past& past : history) {
    if (past.did == Did::loggedIn)
      turns.loggedIn(past.address);
    else
      turns.charge(past.address, past.did == Did::failed, kNow - past.ago);
  }
  return turns;
}

// "z" asked for a table a while ago, then ten addresses failed twice each:
// their first tests came out of the first tests' budget, their second ones
// used up the side's.
std::vector<Past> sideSpentHistory() {
  static const std::string_view kTen[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  std::vector<Past> history{{"z", Did::gotTable, 5s}};
  for (int round = 0; round < 2; ++round)
    for (std::string_view a : kTen) history.push_back({a, Did::failed, 0s});
  return history;
}

TEST(LoginTurns, ServesAddressesInTurnAndGuessersLast) {
  const std::vector<Past> sideSpent = sideSpentHistory();
  struct Case {
    const char* name;
    std::vector<Past> history;
    std::vector<std::string_view> waiting;  // in the order they completed
    std::optional<std::size_t> next;
  };
  const Case cases[] = {
      {"fresh addresses: first completed first", {}, {"a", "b", "a"}, 0},
      {"an address never served goes before one served",
       {{"a", Did::gotTable, 5s}}, {"a", "a", "b"}, 2},
      {"a guesser waits behind the others, served or not",
       {{"b", Did::gotTable, 0s}, {"a", Did::failed, 5s}}, {"a", "a", "b"}, 2},
      {"many connections of one guesser do not earn it more turns",
       {{"b", Did::failed, 3s}, {"a", Did::failed, 2s}},
       {"a", "a", "a", "a", "b"}, 4},
      {"guessers take turns: the one served longest ago",
       {{"a", Did::failed, 3s}, {"b", Did::failed, 2s}, {"a", Did::failed, 1s}},
       {"a", "b"}, 1},
      {"a guesser that used its ration is passed over",
       {{"a", Did::failed, 0s}, {"a", Did::failed, 0s}, {"b", Did::failed, 0s}},
       {"a", "b"}, 1},
      {"its ration comes back at 2 a second",
       {{"a", Did::failed, 600ms}, {"a", Did::failed, 600ms}, {"b", Did::failed, 0s}},
       {"a", "b"}, 0},
      {"a failure is forgotten after a while",
       {{"a", Did::failed, 11min}, {"b", Did::failed, 1min}}, {"b", "a"}, 1},
      {"a correct login clears its address's record",
       {{"b", Did::failed, 2s}, {"a", Did::failed, 1s}, {"a", Did::loggedIn, 0s}},
       {"b", "a"}, 1},
      {"the same without the login",
       {{"b", Did::failed, 2s}, {"a", Did::failed, 1s}}, {"b", "a"}, 0},
      {"nothing while every waiting address used its ration",
       {{"a", Did::failed, 0s}, {"a", Did::failed, 0s}}, {"a", "a"}, std::nullopt},
      {"nothing while the side used its budget, for an address it knows",
       sideSpent, {"z"}, std::nullopt},
      {"a new address's first test waits for no one", sideSpent, {"z", "k"}, 1},
  };
  for (const Case& c : cases) {
    LoginTurns turns = turnsAfter(c.history);
    EXPECT_EQ(turns.next(c.waiting, kNow).next, c.next) << c.name;
  }
}

TEST(LoginTurns, SaysWhenToLookAgain) {
  // The address's ration: one more every 500 ms.
  LoginTurns rationed = turnsAfter({{"a", Did::failed, 0s}, {"a", Did::failed, 0s}});
  EXPECT_EQ(rationed.next({"a"}, kNow).retryAt, kNow + 500ms);
  EXPECT_EQ(rationed.next({"a"}, kNow + 500ms).next, 0u);
  // The side's: one more every 100 ms.
  LoginTurns spent = turnsAfter(sideSpentHistory());
  EXPECT_EQ(spent.next({"z"}, kNow).retryAt, kNow + 100ms);
  EXPECT_EQ(spent.next({"z"}, kNow + 100ms).next, 0u);
}

TEST(LoginTurns, FirstTestsHaveABudgetOfTheirOwn) {
  // Addresses the side never saw, each failing once, all at once: the
  // first tests' burst, then the side's, then nothing for a new one.
  LoginTurns turns(10, 2, kNow - 1h);
  std::vector<std::string> addresses;
  for (int i = 0; i < kFirstTestsBurst + 10; ++i)
    addresses.push_back("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  for (const std::string& address : addresses) {
    ASSERT_EQ(turns.next({address}, kNow).next, 0u) << address;
    turns.charge(address, true, kNow);
  }
  LoginTurns::Choice choice = turns.next({"new"}, kNow);
  EXPECT_EQ(choice.next, std::nullopt);
  EXPECT_EQ(choice.retryAt, kNow + 100ms);
  // A second from now the side has its ten again; the first tests refill
  // at the same rate.
  EXPECT_EQ(turns.next({addresses.front(), "new"}, kNow + 1s).next, 1u);
}

TEST(LoginTurns, MakesRoomAtTheAddressHoldingMost) {
  struct Case {
    const char* name;
    std::vector<Past> history;
    std::vector<std::string_view> slots;  // oldest first
    std::string_view newcomer;
    std::optional<std::size_t> evicted;
  };
  // Four slots a side, three an address.
  const Case cases[] = {
      {"room left", {}, {"a", "b", "b"}, "c", std::nullopt},
      {"an address's fourth closes its own oldest, room or not",
       {}, {"b", "a", "a", "a"}, "a", 1},
      {"a full side: the address holding most", {}, {"a", "b", "c", "b"}, "d", 1},
      {"never a lone slot while another holds several",
       {{"c", Did::failed, 1s}}, {"a", "b", "c", "c"}, "d", 2},
      {"the newcomer counts for its address", {}, {"b", "a", "c", "d"}, "a", 1},
      {"one slot each: the oldest", {}, {"a", "b", "c", "d"}, "e", 0},
      {"one slot each: a guesser before the others",
       {{"c", Did::failed, 1s}}, {"a", "b", "c", "d"}, "e", 2},
      {"one slot each: the guesser served most lately",
       {{"c", Did::failed, 2s}, {"b", Did::failed, 1s}}, {"a", "b", "c", "d"}, "e", 1},
      {"one slot each: an address served before one never served",
       {{"d", Did::gotTable, 1s}}, {"a", "b", "c", "d"}, "e", 3},
      {"the real peer stays among guessers",
       {{"x", Did::failed, 3s}, {"y", Did::failed, 2s}, {"z", Did::failed, 1s}},
       {"real", "x", "y", "z"}, "w", 3},
      {"a guesser's lone slot before a quiet address's several",
       {{"a", Did::failed, 1s}}, {"a", "b", "b", "c"}, "d", 0},
      {"a guesser that logged in correctly is a peer like any other",
       {{"b", Did::failed, 2s}, {"a", Did::failed, 1s}, {"a", Did::loggedIn, 0s}},
       {"a", "b", "c", "d"}, "e", 1},
  };
  for (const Case& c : cases) {
    LoginTurns turns = turnsAfter(c.history);
    EXPECT_EQ(turns.evict(c.slots, c.newcomer, 4, 3, kNow), c.evicted) << c.name;
  }
}

TEST(LoginTurns, RemembersABoundedNumberOfAddresses) {
  LoginTurns turns(10, 2, kNow - 1h);
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i <= kMaxAddressRecords; ++i)
    addresses.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  for (std::size_t i = 0; i < addresses.size(); ++i)
    turns.charge(addresses[i], true, kNow - 1h + i * 100ms);
  // The one served longest ago made room for the last.
  const Clock::time_point after = kNow - 1h + 200s;
  EXPECT_FALSE(turns.recentlyFailed(addresses.front(), after));
  EXPECT_TRUE(turns.recentlyFailed(addresses[1], after));
  EXPECT_TRUE(turns.recentlyFailed(addresses.back(), after));
}

TEST(AddressKey, CountsIpv4AddressesAndIpv6Slash64s) {
  struct Case {
    const char* address;
    const char* key;
  };
  const Case cases[] = {
      {"192.0.2.7:40000", "192.0.2.7"},
      {"192.0.2.7", "192.0.2.7"},
      {"[2001:db8:1:2:3:4:5:6]:40000", "2001:0db8:0001:0002::/64"},
      {"[2001:db8:1:2::ffff]:1", "2001:0db8:0001:0002::/64"},
      {"2001:DB8:1:2:ab::1", "2001:0db8:0001:0002::/64"},
      {"[fe80::1%eth0]:5", "fe80:0000:0000:0000::/64"},
      {"[::1]:5", "0000:0000:0000:0000::/64"},
      {"[::]:5", "0000:0000:0000:0000::/64"},
      {"[::ffff:192.0.2.7]:40000", "192.0.2.7"},
      {"::ffff:c000:0207", "192.0.2.7"},
      {"[64:ff9b::192.0.2.7]:1", "0064:ff9b:0000:0000::/64"},
      {"unknown", "unknown"},
      {"[1::2::3]:4", "[1::2::3]:4"},
      {"[1:2:3:4:5:6:7:8:9]:4", "[1:2:3:4:5:6:7:8:9]:4"},
      {"[12345::1]:4", "[12345::1]:4"},
      {"1.2.3.256:1", "1.2.3.256:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(addressKey(c.address), c.key) << c.address;
}

}  // namespace
}  // namespace corvanel
