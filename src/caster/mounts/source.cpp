#include "caster/mounts/source.h"

#include <ctime>

#include "caster/caster_state.h"
#include "caster/mounts/derived/derived.h"
#include "caster/mounts/fanout.h"
#include "caster/mounts/waits.h"
#include "caster/mounts/recording.h"
#include "protocol/request.h"

namespace corvanel {

namespace {

std::chrono::seconds seconds(int count) { return std::chrono::seconds(count); }

void armQuietCheck(CasterState& state, Mount& mount);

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

void keepForNextRover(CasterState& state, Mount& mount, const char* data,
                      std::size_t size) {
  std::string& backlog = mount.source.backlog;
  backlog.append(data, size);
  if (backlog.size() > state.settings.sourceBacklogBytes)
    backlog.erase(0, backlog.size() - state.settings.sourceBacklogBytes);
}

// The per-chunk line. The operator's minute line takes its bytes from the
// mountpoint's own figure, which the chunk is already in.
void reportFannedOut(CasterState& state, const Mount& mount, std::size_t size) {
  const std::string_view shown =
      state.declaredMounts() ? std::string_view(mount.name) : std::string_view();
  state.console.report(fannedOutEvent(size, mount.source.figures.bytes, shown));
}

// One receive of the source's body: decoded in place when chunked, counted,
// scanned and recorded. With rovers there, its "Bandwidth size" line is
// written at once and its bytes are left at the front of bytes for the
// caller to fan out (forRovers says how many); without, they are kept for the
// next rover.
struct Received {
  std::size_t forRovers = 0;
  ChunkDecoder::Status status = ChunkDecoder::Status::more;
};

Received takeReceived(CasterState& state, Mount& mount, char* bytes, std::size_t size) {
  Received got;
  if (mount.source.chunked) {
    ChunkDecoder::Result decoded = mount.source.chunks.decode(bytes, size);
    size = decoded.dataSize;
    got.status = decoded.status;
  }
  // A receive that held only chunk lines has nothing for the rovers.
  if (size == 0) return got;
  // The scanner reads the bytes in place before they go on.
  SourceFigures& figures = mount.source.figures;
  Clock::time_point now = Clock::now();
  figures.bytes += size;
  figures.rate.add(size, now);
  figures.lastByte = now;
  figures.rtcm.feed(bytes, size, now);
  if (mount.pool.servedRovers > 0) {
    // Pool rovers get whole frames only, so a switch between bases falls
    // between two frames.
    std::string& frames = state.poolFrames;
    frames.clear();
    mount.source.start.feed(bytes, size, now, &frames);
    if (!frames.empty()) state.poolHooks.memberFrames(state, mount, frames);
  } else if (state.firstFixStarts()) {
    mount.source.start.feed(bytes, size, now);
  }
  if (mount.source.recordChannel >= 0)
    state.recorder->take(mount.source.recordChannel, bytes, size);
  feedDerived(state, mount, bytes, size);
  if (mount.rovers.empty()) {
    keepForNextRover(state, mount, bytes, size);
    return got;
  }
  reportFannedOut(state, mount, size);
  got.forRovers = size;
  return got;
}

// The body's end or a fault in its chunks drops the source, once what came
// before has been fanned out all the same.
void endBody(CasterState& state, Mount& mount, ChunkDecoder::Status status) {
  if (status == ChunkDecoder::Status::finished)
    return dropSource(state, mount, lineEvent(EventKind::sourceDropped,
                                               "source sent the last chunk, closed\n"));
  if (status == ChunkDecoder::Status::malformed)
    return dropSource(state, mount, lineEvent(EventKind::sourceDropped,
                                               "source sent a malformed chunk, closed\n"));
}

}  // namespace

void onSourceReadable(CasterState& state, Mount& mount) {
  const SocketHandle source = mount.handle;
  const auto chunkSize = static_cast<std::size_t>(state.settings.recvChunkSize);
  // The wake's receives land back to back, each decoded in place behind the
  // one before, and go to the rovers together as the wake ends: a source
  // that sent faster than one receive costs one send per rover per wake,
  // not per receive. Each receive still has its own line, written as it
  // comes. A caster for one rover fans out each receive at once instead: its
  // rover's full queue must hold the source back before the next one.
  char* const wake = state.recvBuffer.data();
  std::size_t gathered = 0;
  auto relayGathered = [&] {
    if (gathered > 0) fanOut(state, mount, wake, gathered);
    gathered = 0;
  };
  for (int receives = 0; receives < kSourceReceivesPerWake; ++receives) {
    char* buffer = wake + gathered;
    long n = receiveSome(source, buffer, chunkSize);
    if (n == kWouldBlock) break;
    if (n == 0) {
      relayGathered();
      return dropSource(state, mount, lineEvent(EventKind::sourceDropped, "source disconnected\n"));
    }
    if (n < 0) {
      const int error = lastSocketError();
      relayGathered();
      return dropSource(state, mount, lineEvent(EventKind::sourceDropped,
                                                 connectionErrorLine("source", error)));
    }
    mount.source.lastReceived = Clock::now();
    buffer[n] = '\0';
    const Received got = takeReceived(state, mount, buffer, static_cast<std::size_t>(n));
    gathered += got.forRovers;
    if (got.status != ChunkDecoder::Status::more) {
      relayGathered();
      return endBody(state, mount, got.status);
    }
    if (sourceMayWaitForRover(state, mount)) relayGathered();
    // A short receive took all there was; the source may also have been
    // held back by now.
    if (static_cast<std::size_t>(n) < chunkSize || mount.handle != source ||
        mount.source.paused)
      break;
  }
  relayGathered();
}

void takeSourceBody(CasterState& state, Mount& mount, char* bytes, std::size_t size) {
  const Received got = takeReceived(state, mount, bytes, size);
  if (got.forRovers > 0) fanOut(state, mount, bytes, got.forRovers);
  endBody(state, mount, got.status);
}

void resetStreamStart(CasterState& state, Mount& mount) {
  mount.source.start = StreamStart(state.settings.sourceBacklogBytes);
}

std::string roverStart(CasterState& state, Mount& mount) {
  StreamStart& start = mount.source.start;
  if (!state.firstFixStarts() || !start.rtcm()) return std::string();
  // The raw backlog is not needed any more: it may be seconds old and
  // begin inside a frame.
  mount.source.backlog.clear();
  return start.startFor(Clock::now());
}

void forwardChunk(CasterState& state, Mount& mount, const char* data,
                  std::size_t size) {
  reportFannedOut(state, mount, size);
  fanOut(state, mount, data, size);
}

namespace {

void becomeSource(CasterState& state, SourceLogin login) {
  Mount& mount = *login.mount;
  SourceState& source = mount.source;
  state.console.report(onMount(aboutEvent(EventKind::sourceLoggedIn, "source login OK\n", login.who),
                               mount.name));
  ++mount.sourceLogins;
  source.who = login.who;
  state.observed.note(lineEvent(
      EventKind::sourceLoggedIn,
      "source logged in" + peerDescription(login.facts, keptPeerText(login.request.mountpoint))));
  source.figures = SourceFigures();
  source.figures.peer = std::move(login.facts);
  source.figures.lastByte = Clock::now();
  const UploadFraming framing = uploadFraming(login.request);
  const std::string reply = sourceReply(framing);
  long sent = sendSome(login.handle, reply.data(), reply.size());
  mount.handle = login.handle;
  source.request = std::make_unique<const ParsedRequest>(std::move(login.request));
  source.lastReceived = Clock::now();
  source.paused = false;
  source.chunked = framing.chunked;
  source.chunks = ChunkDecoder();
  source.backlog.clear();
  resetStreamStart(state, mount);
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

void takeOverFromWaiting(CasterState& state, Mount& mount) {
  WaitingSource next = std::move(mount.source.waiting.front());
  mount.source.waiting.erase(mount.source.waiting.begin());
  state.loop.cancelTimer(next.deadline);
  becomeSource(state, std::move(next.login));
}

void closeSource(CasterState& state, Mount& mount) {
  state.loop.forget(mount.handle);
  closeSocket(mount.handle);
  mount.handle = kInvalidSocket;
  mount.downSince = std::chrono::system_clock::now();
  mount.source.backlog.clear();
  resetStreamStart(state, mount);
  mount.source.paused = false;
  mount.source.recordChannel = -1;
  if (mount.pool.servedRovers > 0) state.poolHooks.memberDown(state, mount);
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

}  // namespace

void dropSource(CasterState& state, Mount& mount, const Event& why) {
  closeSource(state, mount);
  state.console.report(onMount(about(why, mount.source.who), mount.name));
  state.observed.note(why);
  if (!mount.source.waiting.empty()) return takeOverFromWaiting(state, mount);
  state.loop.cancelTimer(mount.source.quietCheck);
  mount.source.quietCheck = 0;
  showWaits(state);
}

void closeSources(CasterState& state, Mount& mount, const Event& why) {
  const bool any = mount.live() || !mount.source.waiting.empty();
  while (!mount.source.waiting.empty())
    closeWaiting(state, mount, mount.source.waiting.front().login.handle, why);
  if (mount.live()) {
    closeSource(state, mount);
    state.console.report(onMount(about(why, mount.source.who), mount.name));
  }
  state.loop.cancelTimer(mount.source.quietCheck);
  mount.source.quietCheck = 0;
  if (any) state.observed.note(why);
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

}  // namespace corvanel
