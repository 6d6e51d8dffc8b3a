#include "caster/mounts/admission.h"

#include <algorithm>
#include <ctime>

#include "caster/caster_state.h"
#include "caster/mounts/fanout.h"
#include "caster/mounts/rover_reports.h"
#include "caster/mounts/source.h"
#include "caster/mounts/waits.h"
#include "protocol/request.h"

namespace corvanel {

Admission admission(const std::vector<Rover*>& mountRovers, std::size_t mountLimit,
                    std::size_t allRovers, std::size_t maxClients,
                    const std::string& user) {
  const bool mountFull = mountLimit != 0 && mountRovers.size() >= mountLimit;
  if (allRovers < maxClients && !mountFull) return {true, nullptr};
  // Oldest first: the first of its account is the one whose link most
  // likely vanished.
  auto own = std::find_if(mountRovers.begin(), mountRovers.end(),
                          [&user](const Rover* r) { return r->login.user == user; });
  if (own == mountRovers.end()) return {false, nullptr};
  return {true, *own};
}

Rover* accountLimitReplaces(const std::vector<Rover*>& allRovers, std::size_t limit,
                            const std::string& user) {
  if (limit == 0) return nullptr;
  Rover* oldest = nullptr;
  std::size_t held = 0;
  for (Rover* rover : allRovers) {
    if (rover->login.user != user) continue;
    if (!oldest) oldest = rover;
    ++held;
  }
  return held >= limit ? oldest : nullptr;
}

namespace {

// A device that reconnects before its old connection is noticed as gone
// must not be locked out by its own ghost: the account's oldest goes.
void keepWithinAccountLimit(CasterState& state, const std::string& user) {
  const AccountSettings* rules = rulesFor(state.accounts.rules, user);
  if (!rules || rules->maxConnections == 0) return;
  std::vector<Rover*> all;
  all.reserve(state.rovers.size());
  for (const auto& rover : state.rovers) all.push_back(rover.get());
  Rover* replaced = accountLimitReplaces(all, rules->maxConnections, user);
  if (!replaced) return;
  const std::string replacedWho = std::move(replaced->login.who);
  // The event only points at its text: the text outlives it here.
  const std::string line = "clients account " + printableText(user) + " at its limit of " +
                           connectionsText(rules->maxConnections) + ", replaced by a new login, closed\n";
  const Event why = lineEvent(EventKind::roverGone, line);
  noteRoverGone(state, *replaced, "account_limit", why);
  closeRover(state, *replaced);
  state.console.report(about(why, replacedWho));
}

// Every place is taken, none by its account. The user name is the
// account's, but escaped all the same: accounts come from files too.
void refuseRover(CasterState& state, const RoverLogin& login) {
  const std::string who = printableText(login.user) + " from " + login.address;
  const Mount& mount = *login.mount;
  const bool casterFull = state.rovers.size() >= state.settings.maxClients;
  const std::string limit =
      casterFull ? std::to_string(state.settings.maxClients)
                 : std::to_string(mount.table.maxClients) + " on mountpoint " + mount.name;
  if (login.request.ntrip2) {
    state.answers.send(login.handle, ntrip2UnavailableReply(httpDate(std::time(nullptr))),
                       std::chrono::seconds(state.settings.sendTimeoutSeconds));
    state.console.report(lineEvent(EventKind::roverRefused,
                                   "clients limit of " + limit +
                                       " reached, 503 Service Unavailable sent to " + who +
                                       ", closed\n"));
    return;
  }
  closeSocket(login.handle);
  state.console.report(lineEvent(
      EventKind::roverRefused,
      "clients limit of " + limit + " reached, refused " + who + ", closed\n"));
}

}  // namespace

void admitRover(CasterState& state, RoverLogin login, std::string_view firstBytes) {
  RoverList& rovers = state.rovers;
  Mount& mount = *login.mount;
  keepWithinAccountLimit(state, login.user);
  Admission place = admission(mount.rovers, mount.table.maxClients, rovers.size(),
                              state.settings.maxClients, login.user);
  if (!place.admitted) return refuseRover(state, login);
  if (place.replaced) {
    const std::string replacedWho = std::move(place.replaced->login.who);
    const Event why = lineEvent(EventKind::roverGone, "clients replaced by a new login, closed\n");
    noteRoverGone(state, *place.replaced, "replaced", why);
    closeRover(state, *place.replaced);
    state.console.report(about(why, replacedWho));
  }
  state.console.report(aboutEvent(EventKind::roverLoggedIn, "clients login OK\n", login.who));
  auto admitted = std::make_unique<Rover>();
  Rover* rover = admitted.get();
  rover->login = std::move(login);
  rover->since = std::chrono::system_clock::now();
  rover->billedUntil = state.accounts.now();
  rover->reportCheckedAt = Clock::now();
  // Its queue takes room only once its socket first falls behind: reserved
  // for every rover up front, the room (some 66 KiB) became resident for
  // an idle TLS rover, its handshake's freed memory being reused for it.
  PeerFacts& facts = rover->figures.peer;
  facts.address = rover->login.address;
  facts.user = rover->login.user;
  facts.agent = rover->login.request.userAgent.value_or(std::string());
  facts.ntrip2 = rover->login.request.ntrip2;
  facts.tls = isTlsSession(rover->login.handle);
  facts.since = rover->since;
  state.observed.note(lineEvent(EventKind::roverLoggedIn,
                                "rover logged in" + peerDescription(facts, rover->login.request.mountpoint)));
  state.observed.accountSeen(facts.user, facts.since);
  rovers.push_back(std::move(admitted));
  mount.rovers.push_back(rover);
  if (mount.relay) state.relayHooks.roversChanged(state, mount);
  // Whether the source may be held back depends on the rovers logged in.
  updateSourcePause(state, mount);
  state.loop.watch(rover->login.handle, kWantRead, [&state, rover](unsigned ready) {
    onRoverReady(state, *rover, ready);
  });
  showWaits(state);
  // The 2.0 stream is the response's body, not chunked: it ends with the
  // connection.
  const std::string reply = rover->login.request.ntrip2
                                ? ntrip2StreamReply(httpDate(std::time(nullptr)))
                                : std::string(kLoginReply);
  if (!sendToRover(state, *rover, reply.data(), reply.size())) return;
  // A 2.0 rover's Ntrip-GGA header is its first position report.
  if (mount.table.pool() && rover->login.request.gga) {
    const std::string sentence = *rover->login.request.gga + "\r\n";
    takeReports(state, *rover, sentence.data(), sentence.size());
  }
  if (!firstBytes.empty() &&
      !takeRoverBytes(state, *rover, firstBytes.data(), firstBytes.size()))
    return;
  // A pool's rover is served by its members, not by a stream of its own.
  if (mount.table.pool()) return state.poolHooks.roverJoined(state, *rover);
  const std::string start = roverStart(state, mount);
  if (!start.empty()) {
    sendToRover(state, *rover, start.data(), start.size());
    return;
  }
  std::string& backlog = mount.source.backlog;
  if (backlog.empty()) return;
  std::string kept;
  kept.swap(backlog);
  forwardChunk(state, mount, kept.data(), kept.size());
}

void closeMount(CasterState& state, Mount& mount, const Event& why) {
  while (!mount.rovers.empty()) {
    Rover& rover = *mount.rovers.front();
    const std::string who = std::move(rover.login.who);
    closeRover(state, rover);
    state.console.report(about(why, who));
  }
  closeSources(state, mount, why);
}

}  // namespace corvanel
