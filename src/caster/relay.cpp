#include "caster/relay.h"

#include <ctime>

#include "caster/caster_state.h"
#include "caster/stream.h"
#include "protocol/request.h"

namespace corvanel {
namespace {

std::chrono::seconds seconds(int count) { return std::chrono::seconds(count); }

void armQuietCheck(CasterState& state);

void closeRover(CasterState& state) {
  state.loop.forget(state.peers.sclientS);
  closeSocket(state.peers.sclientS);
  state.peers.sclientS = kInvalidSocket;
  state.rover.queue.clear();
  state.rover.queueStart = 0;
  state.loop.cancelTimer(state.rover.drainDeadline);
  state.rover.drainDeadline = 0;
  if (state.peers.sclientM != kInvalidSocket) setSourcePaused(state, false);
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

void becomeSource(CasterState& state, SourceLogin login) {
  state.console.logAbout("source login OK\n", login.who);
  state.source.who = login.who;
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

}  // namespace

void dropSource(CasterState& state, const std::string& line) {
  closeSource(state);
  state.console.logAbout(line, state.source.who);
  if (!state.source.waiting.empty()) return takeOverFromWaiting(state);
  state.loop.cancelTimer(state.source.quietCheck);
  state.source.quietCheck = 0;
  showWaits(state);
}

void dropRover(CasterState& state, const std::string& line) {
  closeRover(state);
  state.console.logAbout(line, state.rover.who);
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

void adoptRover(CasterState& state, SocketHandle handle, bool ntrip2,
                std::string who) {
  if (state.peers.sclientS != kInvalidSocket) {
    closeRover(state);
    state.console.logAbout("clients replaced by a new login, closed\n",
                           state.rover.who);
  }
  state.console.logAbout("clients login OK\n", who);
  state.rover.who = std::move(who);
  state.peers.sclientS = handle;
  state.loop.watch(handle, kWantRead, [&state](unsigned ready) {
    onRoverReady(state, ready);
  });
  showWaits(state);
  // The 2.0 stream is the response's body, not chunked: it ends with the
  // connection.
  const std::string reply = ntrip2 ? ntrip2StreamReply(httpDate(std::time(nullptr)))
                                   : std::string(kLoginReply);
  if (!sendToRover(state, reply.data(), reply.size())) return;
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

  bool roverWanted = !sourceWanted && state.peers.sclientS == kInvalidSocket;
  if (roverWanted && !state.clientWaitShown)
    state.console.logLine("waitting clients connected\n");
  state.clientWaitShown = roverWanted;
  // Rovers are taken only while there is a stream for them; until then
  // they wait in the listen queue.
  for (SocketHandle listener : state.listeners.socketsS)
    state.loop.setWant(listener, sourceWanted ? 0 : kWantRead);
}

}  // namespace corvanel
