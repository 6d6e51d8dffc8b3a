#include "protocol/gnss/nearest_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel {
namespace {

using Kind = NearestChoice::Kind;

// Three bases on the 52nd parallel and north of it, about 27 km apart.
const Geodetic kA{52.0, 9.0, 60};
const Geodetic kB{52.0, 9.4, 60};
const Geodetic kC{52.25, 9.2, 60};

// A point on the line from A to B, at fraction f of the way.
Geodetic between(double f) { return {52.0, 9.0 + 0.4 * f, 60}; }

struct Member {
  bool live = true;
  double streamed = 3600;
  bool allowed = true;
  bool placed = true;
};

struct Case {
  const char* what;
  std::vector<Member> members;  // A, B, C
  std::optional<Geodetic> rover;
  std::optional<std::size_t> current;
  double sinceLogin;
  NearestRules rules;
  Kind kind;
  std::size_t member;  // for serve and tooFar
  bool byDefault;
};

NearestRules rules(double switchKm = 5, double maxKm = 0, std::string defaultMember = "") {
  NearestRules r;
  r.switchKm = switchKm;
  r.maxKm = maxKm;
  r.defaultMember = std::move(defaultMember);
  return r;
}

TEST(NearestChoice, PicksByDistanceHysteresisFailoverReturnLimitAndAccount) {
  const Member up;
  const Member down{false};
  const Member fresh{true, 10};
  const Member barred{true, 3600, false};
  const Member unplaced{true, 3600, true, false};
  const std::vector<Case> cases = {
      // Distances: the nearest wins, whatever the order.
      {"at A", {up, up, up}, kA, {}, 0, rules(), Kind::serve, 0, false},
      {"near B", {up, up, up}, between(0.9), {}, 0, rules(), Kind::serve, 1, false},
      {"near C", {up, up, up}, Geodetic{52.2, 9.2, 0}, {}, 0, rules(), Kind::serve, 2, false},
      // Hysteresis: on A, past the midpoint but not by switch_km; then by more.
      {"midpoint, stays", {up, up, up}, between(0.55), 0, 0, rules(), Kind::serve, 0, false},
      {"past it, stays", {up, up, up}, between(0.58), 0, 0, rules(), Kind::serve, 0, false},
      {"switch_km past", {up, up, up}, between(0.6), 0, 0, rules(), Kind::serve, 1, false},
      {"back to 0.45, stays on B", {up, up, up}, between(0.45), 1, 0, rules(), Kind::serve, 1, false},
      {"no hysteresis", {up, up, up}, between(0.52), 0, 0, rules(0), Kind::serve, 1, false},
      // Failover: the current one down, the next nearest at once, even if
      // it came only just now.
      {"A down: B, nearer than C", {down, up, up}, kA, 0, 0, rules(), Kind::serve, 1, false},
      {"A down, B just came", {down, fresh, down}, kA, 0, 0, rules(), Kind::serve, 1, false},
      // Return: a nearer member that came back is moved to only once it
      // has streamed return_seconds.
      {"A back too recently", {fresh, up, up}, kA, 1, 0, rules(), Kind::serve, 1, false},
      {"A back long enough", {up, up, up}, kA, 1, 0, rules(), Kind::serve, 0, false},
      {"a new rover takes fresh A", {fresh, up, up}, kA, {}, 0, rules(), Kind::serve, 0, false},
      // max_km: every member too far, or only the current one.
      {"all too far, C the nearest", {up, up, up}, Geodetic{53.0, 9.0, 0}, {}, 0, rules(5, 50), Kind::tooFar, 2,
       false},
      {"current beyond max_km", {up, up, up}, between(0.8), 0, 0, rules(30, 15), Kind::serve, 1,
       false},
      {"within max_km", {up, up, up}, kB, {}, 0, rules(5, 15), Kind::serve, 1, false},
      // No position: wait, then the default, else the first live member.
      {"waiting", {up, up, up}, {}, {}, 2, rules(5, 0, "C"), Kind::waitForPosition, 0, false},
      {"default", {up, up, up}, {}, {}, 5, rules(5, 0, "C"), Kind::serve, 2, true},
      {"default down", {down, up, down}, {}, {}, 5, rules(5, 0, "C"), Kind::serve, 1, true},
      {"no default", {down, up, up}, {}, {}, 9, rules(), Kind::serve, 1, true},
      {"keeps its default", {up, up, up}, {}, 2, 20, rules(5, 0, "A"), Kind::serve, 2, true},
      {"nothing live", {down, down, down}, {}, {}, 9, rules(), Kind::none, 0, false},
      // No member's position known yet: as without a position.
      {"unplaced", {unplaced, unplaced, unplaced}, kA, {}, 0, rules(), Kind::serve, 0, true},
      {"unplaced current left", {unplaced, down, up}, kA, 0, 0, rules(), Kind::serve, 2, false},
      // The account rule: a member the account may not read is skipped.
      {"A barred", {barred, up, up}, kA, {}, 0, rules(), Kind::serve, 1, false},
      {"A barred while on it", {barred, up, down}, kA, 0, 0, rules(), Kind::serve, 1, false},
      {"all barred", {barred, barred, barred}, kA, {}, 0, rules(), Kind::none, 0, false},
  };
  const Geodetic places[] = {kA, kB, kC};
  const char* names[] = {"A", "B", "C"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PoolMember> members;
    for (std::size_t i = 0; i < c.members.size(); ++i) {
      PoolMember m;
      m.name = names[i];
      m.live = c.members[i].live;
      m.streamedSeconds = c.members[i].streamed;
      m.allowed = c.members[i].allowed;
      if (c.members[i].placed) m.position = toEcef(places[i]);
      members.push_back(m);
    }
    PoolRover rover;
    if (c.rover) rover.position = toEcef(*c.rover);
    rover.current = c.current;
    rover.secondsSinceLogin = c.sinceLogin;
    const NearestChoice got = chooseMember(members, rover, c.rules);
    EXPECT_EQ(got.kind, c.kind);
    if (c.kind == Kind::serve || c.kind == Kind::tooFar) {
      EXPECT_EQ(got.member, c.member);
    }
    EXPECT_EQ(got.byDefault, c.byDefault);
  }
}

TEST(NearestChoice, DistancesAreTheBaselinesOnTheEllipsoid) {
  std::vector<PoolMember> members(1);
  members[0].live = true;
  members[0].streamedSeconds = 100;
  members[0].position = toEcef(kA);
  PoolRover rover;
  rover.position = toEcef(kB);
  const NearestChoice got = chooseMember(members, rover, NearestRules());
  ASSERT_TRUE(got.distanceKm);
  // 0.4 degrees of longitude at 52 degrees north.
  EXPECT_NEAR(*got.distanceKm, 27.5, 0.1);
  const NearestChoice far = chooseMember(members, rover, rules(5, 20));
  EXPECT_EQ(far.kind, Kind::tooFar);
  EXPECT_NEAR(*far.distanceKm, 27.5, 0.1);
}

TEST(NearestChoice, ThePoolsPositionIsItsMembersMean) {
  EXPECT_FALSE(poolPosition({std::nullopt}));
  const std::optional<Geodetic> mean =
      poolPosition({toEcef(kA), std::nullopt, toEcef(kB)});
  ASSERT_TRUE(mean);
  EXPECT_NEAR(mean->latitude, 52.0, 0.01);
  EXPECT_NEAR(mean->longitude, 9.2, 0.001);
}

}  // namespace
}  // namespace corvanel
