/*
 * Gives each rover of a pool mountpoint a member mountpoint to be fed from, and moves it when the
 * choice changes. The hooks and a one-second timer ask for a decision through decideAt; decide
 * then gathers facts on the members, lets chooseMember pick, and applies the answer through serve
 * or unserve. The rover's member pointer and the member's servedRovers count are changed together
 * in those two, and memberFrames routes frames by that pointer alone.
 */
#include "caster/nearest/pools.h"

#include <algorithm>
#include <cstdio>

#include "caster/caster_state.h"
#include "caster/mounts/fanout.h"
#include "caster/mounts/mounts.h"
#include "caster/mounts/pools/pool_members.h"
#include "caster/relays/relay_connection.h"
#include "caster/relays/relay_link.h"
#include "caster/relays/relays.h"
#include "protocol/gnss/nearest_choice.h"

namespace corvanel {
namespace {

std::string kilometres(double km) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f km", km);
  return text;
}

// Streaming, and not silent for longer than a source may be.
bool memberLive(const CasterState& state, const Mount& member, Clock::time_point now) {
  if (!member.live()) return false;
  // A source held back by the caster is not being read, so its silence says nothing about the
  // base.
  return member.source.paused ||
         now - member.source.lastReceived <
             std::chrono::seconds(state.settings.sourceQuietSeconds);
}

// Usable for a rover: live, or an on-demand relay that connects when a
// rover is given it (and has not failed since).
bool memberUsable(const CasterState& state, const Mount& member, Clock::time_point now) {
  if (memberLive(state, member, now)) return true;
  // An idle on-demand relay has to count as usable, since it connects only after a rover has been
  // given to it; one that is backing off is left out so the rover goes to another member.
  const RelayLink* link = member.relay.get();
  return link && link->onDemand && !member.live() &&
         link->phase != RelayLink::Phase::backingOff;
}

void report(CasterState& state, const Rover& rover, EventKind kind, const std::string& line) {
  const Event event = aboutEvent(kind, line, rover.login.who);
  state.console.report(event);
  // The line must end in a line end: the note drops its last character.
  state.observed.note(about(lineEvent(kind, line.substr(0, line.size() - 1)), rover.login.who));
}

void unserve(CasterState& state, Rover& rover) {
  Mount* member = rover.pool.member;
  if (!member) return;
  // Count and pointer are both settled before the relay is told, so it sees the rover as already
  // gone. lastMember stays, for serve to compare with.
  --member->pool.servedRovers;
  rover.pool.member = nullptr;
  // An on-demand upstream closes once nobody wants it.
  if (member->relay) relayRoversChanged(state, *member);
}

void serve(CasterState& state, Rover& rover, Mount& member, const NearestChoice& choice) {
  PoolServing& serving = rover.pool;
  serving.distanceKm = choice.distanceKm;
  serving.byDefault = choice.byDefault;
  serving.tooFar = false;
  // Staying on the same member refreshes only the distance and flags above: no new line, no count,
  // and no second set of station messages.
  if (serving.member == &member) return;
  unserve(state, rover);
  serving.member = &member;
  ++member.pool.servedRovers;
  if (member.relay) {
    relayRoversChanged(state, member);
    connectUpstream(state, member);
  }
  Mount& pool = *rover.login.mount;
  const std::string where = " on mountpoint " + pool.name +
                            (choice.distanceKm ? ", " + kilometres(*choice.distanceKm)
                                               : std::string(", by default: no position yet")) +
                            "\n";
  // lastMember outlives unserve, so a rover whose base A went down and which now gets B counts as
  // a switch from A to B, while one that comes back to A is reported as served.
  if (!serving.lastMember.empty() && serving.lastMember != member.name) {
    ++serving.switches;
    ++pool.pool.switches;
    report(state, rover, EventKind::roverSwitched,
           "clients switched from base " + serving.lastMember + " to " + member.name + where);
  } else {
    report(state, rover, EventKind::roverServed, "clients served base " + member.name + where);
  }
  serving.lastMember = member.name;
  // The new base's station messages first: the rover can fix on it at
  // once. Its frames follow as they complete, whole.
  const std::string start = member.source.start.stationFrames();
  // Kept as the last step: sendToRover may drop the rover, and its record is gone then.
  if (!start.empty()) sendToRover(state, rover, start.data(), start.size());
}

void decide(CasterState& state, Rover& rover);

// Replaces any decision still pending, so a rover has one at most, and runs it from the loop
// rather than inside the caller. The timer holds a bare pointer, so it must be cancelled before
// the rover's record goes.
void decideAt(CasterState& state, Rover& rover, Clock::time_point when) {
  state.loop.cancelTimer(rover.pool.decision);
  Rover* at = &rover;
  rover.pool.decision = state.loop.addTimer(when, [&state, at] {
    // Cleared before decide, which may set a new timer whose id must survive; zero also tells
    // lookAtEveryRover that nothing is pending.
    at->pool.decision = 0;
    decide(state, *at);
  });
}

void decide(CasterState& state, Rover& rover) {
  const Mount& pool = *rover.login.mount;
  const Clock::time_point now = Clock::now();
  const auto wallNow = std::chrono::system_clock::now();
  // facts is filled in the same order, so choice.member and situation.current are indexes into
  // this list.
  const std::vector<Mount*> members = poolMembers(state, pool);
  const NearestRules& rules = pool.table.nearestRules;
  std::vector<PoolMember> facts;
  PoolRover situation;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Mount& member = *members[i];
    PoolMember fact;
    fact.name = member.name;
    fact.live = memberUsable(state, member, now);
    // A member that never went down gets the full returnSeconds at once; one that did is measured
    // from its latest login. With returnSeconds at 30, a base back for 5 seconds gives 5, and a
    // steady one gives 30.
    fact.streamedSeconds =
        member.pool.wentDown
            ? std::chrono::duration<double>(wallNow - member.source.figures.peer.since).count()
            : rules.returnSeconds;
    fact.position = memberPosition(member);
    fact.allowed = roverAllowed(member, rover.login.user);
    facts.push_back(std::move(fact));
    if (rover.pool.member == &member) situation.current = i;
  }
  const std::optional<GgaFix>& fix = rover.figures.reports.lastFix();
  if (fix && fix->hasPosition)
    situation.position = toEcef(Geodetic{fix->latitude, fix->longitude, fix->height});
  situation.secondsSinceLogin = std::chrono::duration<double>(wallNow - rover.since).count();
  const NearestChoice choice = chooseMember(facts, situation, rules);
  switch (choice.kind) {
    case NearestChoice::Kind::waitForPosition:
      // Sleeps only for what is left of the wait: with ggaWaitSeconds at 10 and a login 2 seconds
      // old, the timer fires in 8. A position arriving sooner replaces it through roverChanged.
      return decideAt(state, rover,
                      now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                rules.ggaWaitSeconds - situation.secondsSinceLogin)));
    case NearestChoice::Kind::serve:
      return serve(state, rover, *members[choice.member], choice);
    case NearestChoice::Kind::tooFar:
      unserve(state, rover);
      // Decisions repeat every second, so the flag keeps this to one line until the rover is
      // served or no base is live.
      if (rover.pool.tooFar) return;
      rover.pool.tooFar = true;
      rover.pool.distanceKm = choice.distanceKm;
      return report(state, rover, EventKind::roverServed,
                    "clients " + kilometres(*choice.distanceKm) + " from the nearest live base " +
                        members[choice.member]->name + " of mountpoint " + pool.name +
                        ", beyond max_km " + kilometres(rules.maxKm) + ": served nothing\n");
    case NearestChoice::Kind::none:
      // A rover that had nothing before has lost nothing, so it gets no line. Clearing lastMember
      // below makes the next base count as served, not as a switch.
      if (!rover.pool.member && rover.pool.lastMember.empty() && !rover.pool.tooFar) return;
      unserve(state, rover);
      rover.pool.tooFar = false;
      rover.pool.lastMember.clear();
      return report(state, rover, EventKind::roverServed,
                    "clients no live base on mountpoint " + pool.name + ": served nothing\n");
  }
}

// A member's whole frames to the pool rovers it serves.
void memberFrames(CasterState& state, Mount& member, const std::string& frames) {
  // Collected before sending, since a send may drop a rover while the mountpoints' lists are being
  // walked.
  std::vector<Rover*> served;
  for (const auto& mount : state.mounts) {
    if (!mount->table.pool()) continue;
    for (Rover* rover : mount->rovers)
      if (rover->pool.member == &member) served.push_back(rover);
  }
  // A rover dropped on the way is no longer served by it.
  for (Rover* rover : served)
    if (rover->pool.member == &member) sendToRover(state, *rover, frames.data(), frames.size());
}

// Its rovers are served nothing more of it, and each gets another member
// at once.
void memberDown(CasterState& state, Mount& member) {
  // From now on this member's time since login counts in decide, so a base that comes and goes is
  // not taken for a steady one.
  member.pool.wentDown = true;
  for (const auto& mount : state.mounts) {
    if (!mount->table.pool()) continue;
    for (Rover* rover : mount->rovers) {
      if (rover->pool.member != &member) continue;
      unserve(state, *rover);
      // Only scheduled, so nothing is sent, and no rover dropped, while this list is walked.
      decideAt(state, *rover, Clock::now());
    }
  }
}

void roverChanged(CasterState& state, Rover& rover) { decideAt(state, rover, Clock::now()); }

// Catches what no hook tells: a member gone silent, one that is back, or a relay done backing off.
void lookAtEveryRover(CasterState& state) {
  const Clock::time_point now = Clock::now();
  // A member that has never streamed is not marked, so its first login is not treated as a return.
  for (const auto& mount : state.mounts)
    // Down or silent, having streamed before.
    if (!mount->table.pool() && !memberLive(state, *mount, now) &&
        mount->source.figures.peer.since != std::chrono::system_clock::time_point())
      mount->pool.wentDown = true;
  for (const auto& mount : state.mounts) {
    if (!mount->table.pool()) continue;
    std::vector<Rover*> rovers = mount->rovers;
    for (Rover* rover : rovers)
      if (rover->pool.decision == 0) decideAt(state, *rover, Clock::now());
  }
  // Each look schedules the next, so the chain must be started only once.
  state.loop.addTimer(Clock::now() + std::chrono::seconds(1),
                      [&state] { lookAtEveryRover(state); });
}

}  // namespace

void startPools(CasterState& state) {
  // Looks at the mountpoints as they are now, so they must be in place before this call.
  if (std::none_of(state.mounts.begin(), state.mounts.end(),
                   [](const auto& mount) { return mount->table.pool(); }))
    return;
  state.poolHooks.roverJoined = roverChanged;
  state.poolHooks.roverPosition = roverChanged;
  state.poolHooks.memberFrames = memberFrames;
  state.poolHooks.memberDown = memberDown;
  lookAtEveryRover(state);
}

}  // namespace corvanel
