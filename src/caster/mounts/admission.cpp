#include "caster/mounts/admission.h"

#include <algorithm>
#include <ctime>

#include "caster/caster_state.h"
#include "caster/recording/record_source.h"
#include "caster/status/service_status.h"
#include "caster/mounts/stream.h"
#include "protocol/request.h"

namespace corvanel {
namespace {

std::chrono::seconds seconds(int count) { return std::chrono::seconds(count); }

void armQuietCheck(CasterState& state, Mount& mount);

void closeRover(CasterState& state, Rover& rover) {
  Mount& mount = *rover.login.mount;
  state.loop.forget(rover.login.handle);
  closeSocket(rover.login.handle);
  state.loop.cancelTimer(rover.drainDeadline);
  mount.rovers.erase(std::find(mount.rovers.begin(), mount.rovers.end(), &rover));
  RoverList& rovers = state.rovers;
  rovers.erase(std::find_if(rovers.begin(), rovers.end(),
                            [&rover](const auto& r) { return r.get() == &rover; }));
  updateSourcePause(state, mount);
  if (mount.relay) state.relayHooks.roversChanged(state, mount);
}

bool sourceIsQuiet(const CasterState& state, const Mount& mount,
                   Clock::time_point now) {
  // A source held back by a full rover queue may be sending all along.
  return !mount.source.paused &&
         now - mount.source.lastReceived >= seconds(state.settings.sourceQuietSeconds);
}

// Dated when it is sent: a source that waited to take over is answered only
// then. curl holds a 2.0 body back for a second unless "100 Continue" comes,
// even after the final reply, so one that asked for it gets it first.
std::string sourceReply(const UploadFraming& framing) {
  if (!framing.ntrip2) return std::string(kLoginReply);
  std::string reply(framing.expectsContinue ? kContinueReply : std::string_view());
  return reply + ntrip2SourceReply(httpDate(std::time(nullptr)));
}

// A peer's texts go into events as they came; the page escapes them.
std::string describe(const PeerFacts& peer, const std::string& mountpoint) {
  std::string text = " from " + peer.address + ", mountpoint " + mountpoint;
  if (!peer.user.empty()) text += ", user " + peer.user;
  if (!peer.agent.empty()) text += ", agent " + peer.agent;
  text += peer.ntrip2 ? ", NTRIP 2.0" : ", NTRIP 1.0";
  return peer.tls ? text + " over TLS" : text;
}

void becomeSource(CasterState& state, SourceLogin login) {
  Mount& mount = *login.mount;
  SourceState& source = mount.source;
  state.console.report(aboutEvent(EventKind::sourceLoggedIn, "source login OK\n", login.who));
  source.who = login.who;
  state.observed.note(lineEvent(
      EventKind::sourceLoggedIn,
      "source logged in" + describe(login.facts, keptPeerText(login.request.mountpoint))));
  source.figures = SourceFigures();
  source.figures.peer = std::move(login.facts);
  source.figures.lastByte = Clock::now();
  const UploadFraming framing = uploadFraming(login.request);
  const std::string reply = sourceReply(framing);
  long sent = sendSome(login.handle, reply.data(), reply.size());
  mount.handle = login.handle;
  source.request = std::move(login.request);
  source.lastReceived = Clock::now();
  source.paused = false;
  source.chunked = framing.chunked;
  source.chunks = ChunkDecoder();
  source.backlog.clear();
  source.recordChannel = recordChannelFor(state, mount);
  // A fresh connection's kernel buffer always has room for the reply; a
  // send that fails means the source has gone already.
  if (sent != static_cast<long>(reply.size()))
    return dropSource(state, mount,
                      lineEvent(EventKind::sourceDropped, connectionErrorLine("source")));
  Mount* at = &mount;
  state.loop.watch(login.handle, kWantRead,
                   [&state, at](unsigned) { onSourceReadable(state, *at); });
  showWaits(state);
  armQuietCheck(state, mount);
  if (!login.firstBytes.empty())
    takeSourceBody(state, mount, login.firstBytes.data(), login.firstBytes.size());
}

// The event names who went, as the operator's log does: on a page of
// drops, a reason alone does not say which device to go and look at.
void noteRoverGone(CasterState& state, const Rover& rover, std::string_view reason,
                   const Event& why) {
  const PeerFacts& facts = rover.figures.peer;
  state.observed.noteRoverGone(RoverDrop{SystemClock::now(), facts.user, facts.address,
                                         rover.login.request.mountpoint, std::string(reason)},
                               why);
}

void takeOverFromWaiting(CasterState& state, Mount& mount) {
  WaitingSource next = std::move(mount.source.waiting.front());
  mount.source.waiting.pop_front();
  state.loop.cancelTimer(next.deadline);
  becomeSource(state, std::move(next.login));
}

void closeSource(CasterState& state, Mount& mount) {
  state.loop.forget(mount.handle);
  closeSocket(mount.handle);
  mount.handle = kInvalidSocket;
  mount.downSince = std::chrono::system_clock::now();
  mount.source.backlog.clear();
  mount.source.paused = false;
  mount.source.recordChannel = -1;
}

// While a source waits to take over, looks again when the current one will
// have been quiet long enough.
void armQuietCheck(CasterState& state, Mount& mount) {
  SourceState& source = mount.source;
  if (source.quietCheck || source.waiting.empty()) return;
  Clock::time_point when =
      source.paused ? Clock::now() + seconds(state.settings.sourceQuietSeconds)
                    : source.lastReceived + seconds(state.settings.sourceQuietSeconds);
  Mount* at = &mount;
  source.quietCheck = state.loop.addTimer(when, [&state, at] {
    at->source.quietCheck = 0;
    if (at->source.waiting.empty()) return;
    if (!sourceIsQuiet(state, *at, Clock::now())) return armQuietCheck(state, *at);
    closeSource(state, *at);
    const std::string line = "source quiet for " +
                             std::to_string(state.settings.sourceQuietSeconds) +
                             " s, replaced by a new login, closed\n";
    state.console.report(aboutEvent(EventKind::sourceReplaced, line, at->source.who));
    takeOverFromWaiting(state, *at);
  });
}

void closeWaiting(CasterState& state, Mount& mount, SocketHandle handle,
                  const Event& why) {
  auto& waiting = mount.source.waiting;
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (it->login.handle != handle) continue;
    state.loop.cancelTimer(it->deadline);
    closeSocket(handle);
    const std::string address = it->login.address;
    waiting.erase(it);
    state.console.report(from(why, address));
    return;
  }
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
    const std::string reply = ntrip2UnavailableReply(httpDate(std::time(nullptr)));
    // A fresh connection's kernel buffer has room for it; the close
    // follows whether it went or not.
    sendSome(login.handle, reply.data(), reply.size());
    closeSocket(login.handle);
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

void dropSource(CasterState& state, Mount& mount, const Event& why) {
  closeSource(state, mount);
  state.console.report(about(why, mount.source.who));
  state.observed.note(why);
  if (!mount.source.waiting.empty()) return takeOverFromWaiting(state, mount);
  state.loop.cancelTimer(mount.source.quietCheck);
  mount.source.quietCheck = 0;
  showWaits(state);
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

void closeSources(CasterState& state, Mount& mount, const Event& why) {
  const bool any = mount.live() || !mount.source.waiting.empty();
  while (!mount.source.waiting.empty())
    closeWaiting(state, mount, mount.source.waiting.front().login.handle, why);
  if (mount.live()) {
    closeSource(state, mount);
    state.console.report(about(why, mount.source.who));
  }
  state.loop.cancelTimer(mount.source.quietCheck);
  mount.source.quietCheck = 0;
  if (any) state.observed.note(why);
  showWaits(state);
}

void dropRover(CasterState& state, Rover& rover, std::string_view reason, const Event& why) {
  const std::string who = std::move(rover.login.who);
  noteRoverGone(state, rover, reason, why);
  closeRover(state, rover);
  state.console.report(about(why, who));
  showWaits(state);
}

void offerSource(CasterState& state, SourceLogin login) {
  Mount& mount = *login.mount;
  Clock::time_point now = Clock::now();
  if (!mount.live() || sourceIsQuiet(state, mount, now)) {
    if (mount.live()) {
      closeSource(state, mount);
      const std::string line = "source quiet for " +
                               std::to_string(state.settings.sourceQuietSeconds) +
                               " s, replaced by a new login, closed\n";
      state.console.report(aboutEvent(EventKind::sourceReplaced, line, mount.source.who));
    }
    becomeSource(state, std::move(login));
    return;
  }
  // A live base is never replaced: the rover's reference point would move.
  auto& queue = mount.source.waiting;
  if (queue.size() >= state.settings.maxLoginsPerSide) {
    const SourceLogin& longest = queue.front().login;
    closeWaiting(state, mount, longest.handle,
                 lineEvent(EventKind::tooManyLogins,
                           "sources too many logins, closed the longest waiting from " +
                               longest.address + "\n"));
  }
  SocketHandle handle = login.handle;
  Mount* at = &mount;
  WaitingSource waiting;
  waiting.deadline = state.loop.addTimer(login.deadline, [&state, at, handle] {
    closeWaiting(state, *at, handle,
                 lineEvent(EventKind::requestRefused, "sources login timeout, closed\n"));
  });
  waiting.login = std::move(login);
  queue.push_back(std::move(waiting));
  state.console.report(aboutEvent(EventKind::sourceWaiting,
                                  "sources login waiting, the current source is live\n",
                                  queue.back().login.who));
  armQuietCheck(state, mount);
}

void admitRover(CasterState& state, RoverLogin login, std::string_view firstBytes) {
  RoverList& rovers = state.rovers;
  Mount& mount = *login.mount;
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
  rover->reportCheckedAt = Clock::now();
  rover->queue.reserve(state.settings.roverQueueBytes +
                       static_cast<std::size_t>(state.settings.recvChunkSize));
  PeerFacts& facts = rover->figures.peer;
  facts.address = rover->login.address;
  facts.user = rover->login.user;
  facts.agent = rover->login.request.userAgent.value_or(std::string());
  facts.ntrip2 = rover->login.request.ntrip2;
  facts.tls = isTlsSession(rover->login.handle);
  facts.since = rover->since;
  state.observed.note(lineEvent(EventKind::roverLoggedIn,
                                "rover logged in" + describe(facts, rover->login.request.mountpoint)));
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
  if (!firstBytes.empty() &&
      !takeRoverBytes(state, *rover, firstBytes.data(), firstBytes.size()))
    return;
  std::string& backlog = mount.source.backlog;
  if (backlog.empty()) return;
  std::string kept;
  kept.swap(backlog);
  forwardChunk(state, mount, kept.data(), kept.size());
}

bool roversWelcome(const CasterState& state) {
  if (state.declaredMounts()) return true;
  return std::any_of(state.mounts.begin(), state.mounts.end(),
                     [](const auto& mount) { return mount->live(); });
}

void showWaits(CasterState& state) {
  bool sourceWanted = std::none_of(state.mounts.begin(), state.mounts.end(),
                                   [](const auto& mount) { return mount->live(); });
  if (sourceWanted && !state.sourceWaitShown)
    state.console.report(lineEvent(EventKind::waitingForSource, "waitting sources connected\n"));
  state.sourceWaitShown = sourceWanted;

  bool roverWanted = !sourceWanted && state.rovers.empty();
  if (roverWanted && !state.clientWaitShown)
    state.console.report(lineEvent(EventKind::waitingForRover, "waitting clients connected\n"));
  state.clientWaitShown = roverWanted;
  // Rovers are taken only while there is a stream for them; until then
  // they wait in the listen queue.
  const unsigned want = roversWelcome(state) ? kWantRead : 0;
  for (const auto* sockets : {&state.listeners.clients, &state.listeners.tlsClients})
    for (SocketHandle listener : *sockets) state.loop.setWant(listener, want);
  reportServiceStatus(state);
}

}  // namespace corvanel
