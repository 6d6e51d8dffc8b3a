#include "caster/relay.h"

#include <algorithm>
#include <ctime>

#include "caster/caster_state.h"
#include "caster/status/service_status.h"
#include "caster/stream.h"
#include "protocol/request.h"

namespace corvanel {
namespace {

std::chrono::seconds seconds(int count) { return std::chrono::seconds(count); }

void armQuietCheck(CasterState& state);

void closeRover(CasterState& state, Rover& rover) {
  state.loop.forget(rover.login.handle);
  closeSocket(rover.login.handle);
  state.loop.cancelTimer(rover.drainDeadline);
  RoverList& rovers = state.rovers;
  rovers.erase(std::find_if(rovers.begin(), rovers.end(),
                            [&rover](const auto& r) { return r.get() == &rover; }));
  updateSourcePause(state);
}

bool sourceIsQuiet(const CasterState& state, Clock::time_point now) {
  // A source held back by a full rover queue may be sending all along.
  return !state.source.paused &&
         now - state.source.lastReceived >= seconds(state.settings.sourceQuietSeconds);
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
std::string describe(const PeerFacts& peer) {
  std::string text = " from " + peer.address + ", mountpoint " + peer.mountpoint;
  if (!peer.user.empty()) text += ", user " + peer.user;
  if (!peer.agent.empty()) text += ", agent " + peer.agent;
  text += peer.ntrip2 ? ", NTRIP 2.0" : ", NTRIP 1.0";
  return peer.tls ? text + " over TLS" : text;
}

// A console line as an event: without its line end.
std::string eventText(const std::string& line) {
  std::string text = line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void becomeSource(CasterState& state, SourceLogin login) {
  state.console.logAbout("source login OK\n", login.who);
  state.source.who = login.who;
  state.observed.note("source logged in" + describe(login.facts));
  state.source.figures = SourceFigures();
  state.source.figures.peer = std::move(login.facts);
  state.source.figures.lastByte = Clock::now();
  const std::string reply = sourceReply(login.framing);
  long sent = sendSome(login.handle, reply.data(), reply.size());
  state.peers.sclientM = login.handle;
  state.source.mountpoint = std::move(login.mountpoint);
  state.source.strHeader = std::move(login.strHeader);
  state.source.lastReceived = Clock::now();
  state.source.paused = false;
  state.source.chunked = login.framing.chunked;
  state.source.chunks = ChunkDecoder();
  state.source.backlog.clear();
  // A fresh connection's kernel buffer always has room for the reply; a
  // send that fails means the source has gone already.
  if (sent != static_cast<long>(reply.size()))
    return dropSource(state, connectionErrorLine("source"));
  state.loop.watch(login.handle, kWantRead,
                   [&state](unsigned) { onSourceReadable(state); });
  showWaits(state);
  armQuietCheck(state);
  if (!login.firstBytes.empty())
    takeSourceBody(state, login.firstBytes.data(), login.firstBytes.size());
}

// The event names who went, as the operator's log does: on a page of
// drops, a reason alone does not say which device to go and look at.
void noteRoverGone(CasterState& state, const Rover& rover, std::string_view reason,
                   const std::string& line) {
  // These facts live inside the rover, so this must run before closeRover.
  const PeerFacts& facts = rover.figures.peer;
  state.observed.noteRoverGone(RoverDrop{SystemClock::now(), facts.user, facts.address,
                                         facts.mountpoint, std::string(reason)},
                               eventText(line) + ": user " + facts.user + " from " +
                                   facts.address);
}

void takeOverFromWaiting(CasterState& state) {
  WaitingSource next = std::move(state.source.waiting.front());
  state.source.waiting.pop_front();
  state.loop.cancelTimer(next.deadline);
  becomeSource(state, std::move(next.login));
}

void closeSource(CasterState& state) {
  state.loop.forget(state.peers.sclientM);
  closeSocket(state.peers.sclientM);
  state.peers.sclientM = kInvalidSocket;
  state.source.backlog.clear();
  state.source.paused = false;
}

// While a source waits to take over, looks again when the current one will
// have been quiet long enough.
void armQuietCheck(CasterState& state) {
  if (state.source.quietCheck || state.source.waiting.empty()) return;
  Clock::time_point when =
      state.source.paused
          ? Clock::now() + seconds(state.settings.sourceQuietSeconds)
          : state.source.lastReceived + seconds(state.settings.sourceQuietSeconds);
  state.source.quietCheck = state.loop.addTimer(when, [&state] {
    state.source.quietCheck = 0;
    if (state.source.waiting.empty()) return;
    if (!sourceIsQuiet(state, Clock::now())) return armQuietCheck(state);
    closeSource(state);
    state.console.logAbout("source quiet for " +
                               std::to_string(state.settings.sourceQuietSeconds) +
                               " s, replaced by a new login, closed\n",
                           state.source.who);
    takeOverFromWaiting(state);
  });
}

void closeWaiting(CasterState& state, SocketHandle handle, const std::string& line) {
  auto& waiting = state.source.waiting;
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (it->login.handle != handle) continue;
    state.loop.cancelTimer(it->deadline);
    closeSocket(handle);
    const std::string address = it->login.address;
    waiting.erase(it);
    state.console.logFrom(line, address);
    return;
  }
}

// Every place is taken, none by its account. The user name is the
// account's, but escaped all the same: accounts come from files too.
void refuseRover(CasterState& state, const RoverLogin& login) {
  const std::string who = printableText(login.user) + " from " + login.address;
  const std::string limit = std::to_string(state.settings.maxClients);
  if (login.ntrip2) {
    const std::string reply = ntrip2UnavailableReply(httpDate(std::time(nullptr)));
    // A fresh connection's kernel buffer has room for it; the close
    // follows whether it went or not.
    sendSome(login.handle, reply.data(), reply.size());
    closeSocket(login.handle);
    state.console.logLine("clients limit of " + limit +
                          " reached, 503 Service Unavailable sent to " + who +
                          ", closed\n");
    return;
  }
  closeSocket(login.handle);
  state.console.logLine("clients limit of " + limit + " reached, refused " + who +
                        ", closed\n");
}

}  // namespace

void dropSource(CasterState& state, const std::string& line) {
  closeSource(state);
  state.console.logAbout(line, state.source.who);
  state.observed.note(eventText(line));
  if (!state.source.waiting.empty()) return takeOverFromWaiting(state);
  state.loop.cancelTimer(state.source.quietCheck);
  state.source.quietCheck = 0;
  showWaits(state);
}

// The name is moved out and the drop noted before closeRover destroys the rover. As line is still
// logged after that, it must not refer to text inside the rover.
void dropRover(CasterState& state, Rover& rover, std::string_view reason,
               const std::string& line) {
  const std::string who = std::move(rover.login.who);
  noteRoverGone(state, rover, reason, line);
  closeRover(state, rover);
  state.console.logAbout(line, who);
  showWaits(state);
}

void offerSource(CasterState& state, SourceLogin login) {
  Clock::time_point now = Clock::now();
  if (state.peers.sclientM == kInvalidSocket || sourceIsQuiet(state, now)) {
    if (state.peers.sclientM != kInvalidSocket) {
      closeSource(state);
      state.console.logAbout("source quiet for " +
                                 std::to_string(state.settings.sourceQuietSeconds) +
                                 " s, replaced by a new login, closed\n",
                             state.source.who);
    }
    becomeSource(state, std::move(login));
    return;
  }
  // A live base is never replaced: the rover's reference point would move.
  if (state.source.waiting.size() >= state.settings.maxLoginsPerSide) {
    const SourceLogin& longest = state.source.waiting.front().login;
    closeWaiting(state, longest.handle,
                 "sources too many logins, closed the longest waiting from " +
                     longest.address + "\n");
  }
  SocketHandle handle = login.handle;
  WaitingSource waiting;
  waiting.deadline = state.loop.addTimer(login.deadline, [&state, handle] {
    closeWaiting(state, handle, "sources login timeout, closed\n");
  });
  waiting.login = std::move(login);
  state.source.waiting.push_back(std::move(waiting));
  state.console.logAbout("sources login waiting, the current source is live\n",
                         state.source.waiting.back().login.who);
  armQuietCheck(state);
}

void admitRover(CasterState& state, RoverLogin login, std::string_view firstBytes) {
  RoverList& rovers = state.rovers;
  Admission place = admission(rovers, state.settings.maxClients, login.user);
  if (!place.admitted) return refuseRover(state, login);
  if (place.replaced) {
    const std::string replacedWho = std::move(place.replaced->login.who);
    const std::string line = "clients replaced by a new login, closed\n";
    noteRoverGone(state, *place.replaced, "replaced", line);
    closeRover(state, *place.replaced);
    state.console.logAbout(line, replacedWho);
  }
  state.console.logAbout("clients login OK\n", login.who);
  auto admitted = std::make_unique<Rover>();
  Rover* rover = admitted.get();
  rover->login = std::move(login);
  rover->since = std::chrono::system_clock::now();
  rover->upstreamCheckedAt = Clock::now();
  rover->queue.reserve(state.settings.roverQueueBytes +
                       static_cast<std::size_t>(state.settings.recvChunkSize));
  PeerFacts& facts = rover->figures.peer;
  facts.address = rover->login.address;
  facts.mountpoint = rover->login.mountpoint;
  facts.user = rover->login.user;
  facts.agent = rover->login.agent;
  facts.ntrip2 = rover->login.ntrip2;
  facts.tls = isTlsSession(rover->login.handle);
  facts.since = rover->since;
  state.observed.note("rover logged in" + describe(facts));
  state.observed.accountSeen(facts.user, facts.since);
  rovers.push_back(std::move(admitted));
  // Whether the source may be held back depends on the rovers logged in.
  updateSourcePause(state);
  state.loop.watch(rover->login.handle, kWantRead, [&state, rover](unsigned ready) {
    onRoverReady(state, *rover, ready);
  });
  showWaits(state);
  // The 2.0 stream is the response's body, not chunked: it ends with the
  // connection.
  const std::string reply = rover->login.ntrip2
                                ? ntrip2StreamReply(httpDate(std::time(nullptr)))
                                : std::string(kLoginReply);
  if (!sendToRover(state, *rover, reply.data(), reply.size())) return;
  if (!firstBytes.empty() &&
      !takeUpstream(state, *rover, firstBytes.data(), firstBytes.size()))
    return;
  std::string& backlog = state.source.backlog;
  if (backlog.empty()) return;
  std::string kept;
  kept.swap(backlog);
  forwardChunk(state, kept.data(), kept.size());
}

void showWaits(CasterState& state) {
  bool sourceWanted = state.peers.sclientM == kInvalidSocket;
  if (sourceWanted && !state.sourceWaitShown)
    state.console.logLine("waitting sources connected\n");
  state.sourceWaitShown = sourceWanted;

  bool roverWanted = !sourceWanted && state.rovers.empty();
  if (roverWanted && !state.clientWaitShown)
    state.console.logLine("waitting clients connected\n");
  state.clientWaitShown = roverWanted;
  // Rovers are taken only while there is a stream for them; until then
  // they wait in the listen queue.
  for (const auto* sockets : {&state.listeners.socketsS, &state.listeners.tlsSocketsS})
    for (SocketHandle listener : *sockets)
      state.loop.setWant(listener, sourceWanted ? 0 : kWantRead);
  reportServiceStatus(state);
}

}  // namespace corvanel
