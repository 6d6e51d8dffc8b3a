/*
 * Passes the bytes of one source (sclientM) to one rover (sclientS) and settles which login holds
 * each place. Event loop callbacks drive it: a received chunk goes to the rover's socket or queue,
 * or into a backlog while no rover is there. A full queue pauses reading from the source until
 * flushRover has made room. Further sources wait in line and take over when the current one drops
 * or stays quiet too long. Everything shares one CasterState without locking, so calls must not
 * overlap.
 */
#include "relay.h"

#include "caster_state.h"
#include "request.h"

namespace corvanel {
namespace {

std::chrono::seconds seconds(int count) { return std::chrono::seconds(count); }

// Reads the last socket error, so it has to run before another socket call can replace it. Callers
// pass its result as an argument to the drop functions, which builds the text before the socket is
// closed.
std::string errorLine(const char* what) {
  return std::string(what) + " connection error: " +
         socketErrorText(lastSocketError()) + "\n";
}

// Bytes still to be sent. Sent ones stay at the front of queue, marked off by queueStart, until it
// has emptied: 100 bytes held with queueStart 40 leave 60.
std::size_t queued(const RoverState& rover) {
  return rover.queue.size() - rover.queueStart;
}

void dropSource(CasterState& state, const std::string& line);
void armQuietCheck(CasterState& state);

void setSourcePaused(CasterState& state, bool paused) {
  if (state.source.paused == paused) return;
  state.source.paused = paused;
  // The silence during a pause was the caster's doing, so the quiet time starts afresh on
  // resuming; otherwise a live source could be replaced at once.
  if (!paused) state.source.lastReceived = Clock::now();
  state.loop.setWant(state.peers.sclientM, paused ? 0 : kWantRead);
}

// Frees the rover's place without logging or calling showWaits, which dropRover adds. The loop
// forgets the socket before it is closed, as the system may give the same handle to the next
// connection.
void closeRover(CasterState& state) {
  state.loop.forget(state.peers.sclientS);
  closeSocket(state.peers.sclientS);
  state.peers.sclientS = kInvalidSocket;
  state.rover.queue.clear();
  state.rover.queueStart = 0;
  state.loop.cancelTimer(state.rover.drainDeadline);
  state.rover.drainDeadline = 0;
  // The queue that caused the pause is gone, so the source may be read again. Without this it
  // would stay paused with no rover left to drain anything.
  if (state.peers.sclientM != kInvalidSocket) setSourcePaused(state, false);
}

void dropRover(CasterState& state, const std::string& line) {
  closeRover(state);
  state.console.logLine(line);
  showWaits(state);
}

// Hands bytes to the rover: straight to its socket while nothing waits
// before them, else behind what is queued. False when the rover was dropped.
bool sendToRover(CasterState& state, const char* data, std::size_t size) {
  RoverState& rover = state.rover;
  if (queued(rover) == 0) {
    long sent = sendSome(state.peers.sclientS, data, size);
    if (sent == -1) {
      dropRover(state, errorLine("clients"));
      return false;
    }
    if (sent == kWouldBlock) sent = 0;
    data += sent;
    size -= static_cast<std::size_t>(sent);
    if (size == 0) return true;
    rover.queue.clear();
    rover.queueStart = 0;
    state.loop.setWant(state.peers.sclientS, kWantRead | kWantWrite);
    // Runs from the moment bytes first have to wait. flushRover cancels it only once the queue is
    // empty, so partial progress does not extend the time.
    rover.drainDeadline = state.loop.addTimer(
        Clock::now() + seconds(state.settings.sendTimeoutSeconds),
        [&state] { dropRover(state, "clients send timeout, closed\n"); });
  }
  rover.queue.append(data, size);
  // Tested after the append, so the queue can pass the limit by what was just added; nothing is
  // cut off.
  if (queued(rover) >= state.settings.roverQueueBytes)
    setSourcePaused(state, true);
  return true;
}

void flushRover(CasterState& state) {
  RoverState& rover = state.rover;
  // Sends until the socket takes no more or the queue is empty. What is left keeps the write watch
  // and the drain deadline running.
  while (queued(rover) > 0) {
    long sent = sendSome(state.peers.sclientS, rover.queue.data() + rover.queueStart,
                         queued(rover));
    if (sent == kWouldBlock) break;
    if (sent == -1) {
      dropRover(state, errorLine("clients"));
      return;
    }
    rover.queueStart += static_cast<std::size_t>(sent);
  }
  // Resumes as soon as the queue is below the limit, not only when it is empty. The source may
  // have gone while the rover was still draining, hence the second test.
  if (queued(rover) < state.settings.roverQueueBytes &&
      state.peers.sclientM != kInvalidSocket)
    setSourcePaused(state, false);
  if (queued(rover) > 0) return;
  rover.queue.clear();
  rover.queueStart = 0;
  state.loop.cancelTimer(rover.drainDeadline);
  rover.drainDeadline = 0;
  state.loop.setWant(state.peers.sclientS, kWantRead);
}

// What the rover sends upstream (position reports) is read and dropped; it
// also tells at once when the rover has gone.
void drainRover(CasterState& state) {
  char discard[1024];
  // At most 16 reads of 1024 bytes a call, so a rover that sends without pause cannot hold up the
  // source.
  for (int reads = 0; reads < 16; ++reads) {
    long n = receiveSome(state.peers.sclientS, discard, sizeof discard);
    if (n == kWouldBlock) return;
    if (n == 0) return dropRover(state, "clients disconnected\n");
    if (n < 0) return dropRover(state, errorLine("clients"));
  }
}

void onRoverReady(CasterState& state, unsigned ready) {
  SocketHandle rover = state.peers.sclientS;
  if (ready & kWantRead) drainRover(state);
  // drainRover may have dropped the rover and set the handle invalid; comparing with the saved one
  // keeps flushRover off a closed socket.
  if ((ready & kWantWrite) && state.peers.sclientS == rover) flushRover(state);
}

// One chunk for the rover, with its console line.
void forwardChunk(CasterState& state, const char* data, std::size_t size) {
  state.console.logLine("Bandwidth size : ", static_cast<long long>(size),
                        " : Byte");
  sendToRover(state, data, size);
}

void keepForNextRover(CasterState& state, const char* data, std::size_t size) {
  std::string& backlog = state.source.backlog;
  backlog.append(data, size);
  // Keeps the newest bytes: with a limit of 10, 8 held and 5 added make 13, and the oldest 3 go.
  // The cut can fall inside a message.
  if (backlog.size() > state.settings.sourceBacklogBytes)
    backlog.erase(0, backlog.size() - state.settings.sourceBacklogBytes);
}

void onSourceReadable(CasterState& state) {
  char* buffer = state.recvBuffer.data();
  long n = receiveSome(state.peers.sclientM, buffer,
                       static_cast<std::size_t>(state.settings.recvChunkSize));
  if (n == kWouldBlock) return;
  if (n == 0) return dropSource(state, "source disconnected\n");
  if (n < 0) return dropSource(state, errorLine("source"));
  state.source.lastReceived = Clock::now();
  // The terminator goes just past the data, so recvBuffer needs at least recvChunkSize + 1 bytes.
  buffer[n] = '\0';
  if (state.peers.sclientS != kInvalidSocket) {
    forwardChunk(state, buffer, static_cast<std::size_t>(n));
  } else {
    keepForNextRover(state, buffer, static_cast<std::size_t>(n));
  }
}

bool sourceIsQuiet(const CasterState& state, Clock::time_point now) {
  // A source held back by a full rover queue may be sending all along.
  return !state.source.paused &&
         now - state.source.lastReceived >= seconds(state.settings.sourceQuietSeconds);
}

// Expects sclientM to be free, since it overwrites the handle without closing it. firstBytes is
// stream data that came with the login; it goes the same way as later chunks, ahead of them.
void becomeSource(CasterState& state, SocketHandle handle,
                  std::string mountpoint, std::string strHeader,
                  const std::string& firstBytes) {
  state.console.logLine("source login OK\n");
  long sent = sendSome(handle, kLoginReply.data(), kLoginReply.size());
  // Set before the reply's result is checked, because dropSource closes whatever handle sclientM
  // holds.
  state.peers.sclientM = handle;
  state.source.mountpoint = std::move(mountpoint);
  state.source.strHeader = std::move(strHeader);
  state.source.lastReceived = Clock::now();
  state.source.paused = false;
  state.source.backlog.clear();
  // A fresh connection's kernel buffer always has room for the reply; a
  // send that fails means the source has gone already.
  if (sent != static_cast<long>(kLoginReply.size()))
    return dropSource(state, errorLine("source"));
  state.loop.watch(handle, kWantRead,
                   [&state](unsigned) { onSourceReadable(state); });
  showWaits(state);
  armQuietCheck(state);
  if (firstBytes.empty()) return;
  if (state.peers.sclientS != kInvalidSocket) {
    forwardChunk(state, firstBytes.data(), firstBytes.size());
  } else {
    keepForNextRover(state, firstBytes.data(), firstBytes.size());
  }
}

// The line must not be empty. The entry is popped first, so that armQuietCheck, called from
// becomeSource, sees only those still waiting. Its login deadline is cancelled because it no
// longer applies to a source in place.
void takeOverFromWaiting(CasterState& state) {
  WaitingSource next = std::move(state.source.waiting.front());
  state.source.waiting.pop_front();
  state.loop.cancelTimer(next.deadline);
  becomeSource(state, next.handle, std::move(next.mountpoint),
               std::move(next.strHeader), next.firstBytes);
}

// Frees the place without logging or choosing a successor. The backlog goes too, so a later rover
// is not given bytes of a source that has left.
void closeSource(CasterState& state) {
  state.loop.forget(state.peers.sclientM);
  closeSocket(state.peers.sclientM);
  state.peers.sclientM = kInvalidSocket;
  state.source.backlog.clear();
  state.source.paused = false;
}

void dropSource(CasterState& state, const std::string& line) {
  closeSource(state);
  state.console.logLine(line);
  // A pending quiet check may stay armed across the takeover: when it fires it tests whichever
  // source is current then. With nobody waiting it has no purpose and is cancelled below.
  if (!state.source.waiting.empty()) return takeOverFromWaiting(state);
  state.loop.cancelTimer(state.source.quietCheck);
  state.source.quietCheck = 0;
  showWaits(state);
}

// While a source waits to take over, looks again when the current one will
// have been quiet long enough.
void armQuietCheck(CasterState& state) {
  // One check at a time; a quietCheck of 0 means none is pending.
  if (state.source.quietCheck || state.source.waiting.empty()) return;
  // With 30 s allowed and data last seen at second 100, the check runs at 130. If more came at
  // 120, the source is not quiet and the check is set again for 150. A paused source counts from
  // now instead, since its last receipt may lie so far back that the timer would fire again and
  // again without delay.
  Clock::time_point when =
      state.source.paused
          ? Clock::now() + seconds(state.settings.sourceQuietSeconds)
          : state.source.lastReceived + seconds(state.settings.sourceQuietSeconds);
  state.source.quietCheck = state.loop.addTimer(when, [&state] {
    state.source.quietCheck = 0;
    if (state.source.waiting.empty()) return;
    if (!sourceIsQuiet(state, Clock::now())) return armQuietCheck(state);
    closeSource(state);
    state.console.logLine("source quiet for " +
                          std::to_string(state.settings.sourceQuietSeconds) +
                          " s, replaced by a new login, closed\n");
    takeOverFromWaiting(state);
  });
}

// Looks the entry up by handle and does nothing when it is no longer in line. line is taken by
// reference, so it must not refer into the entry, which is erased before the logging.
void closeWaiting(CasterState& state, SocketHandle handle, const std::string& line) {
  auto& waiting = state.source.waiting;
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (it->handle != handle) continue;
    state.loop.cancelTimer(it->deadline);
    closeSocket(it->handle);
    waiting.erase(it);
    state.console.logLine(line);
    return;
  }
}

}  // namespace

// Takes over the login's socket. It becomes the source at once if the place is free or its holder
// is quiet; otherwise it joins the end of the line, keeping the deadline it arrived with.
void offerSource(CasterState& state, SourceLogin login) {
  Clock::time_point now = Clock::now();
  if (state.peers.sclientM == kInvalidSocket || sourceIsQuiet(state, now)) {
    if (state.peers.sclientM != kInvalidSocket) {
      closeSource(state);
      state.console.logLine("source quiet for " +
                            std::to_string(state.settings.sourceQuietSeconds) +
                            " s, replaced by a new login, closed\n");
    }
    becomeSource(state, login.handle, std::move(login.mountpoint),
                 std::move(login.strHeader), login.firstBytes);
    return;
  }
  // A live base is never replaced: the rover's reference point would move.
  if (state.source.waiting.size() >= state.settings.maxLoginsPerSide) {
    // The message holds a copy of the address, made before closeWaiting erases the entry it came
    // from.
    closeWaiting(state, state.source.waiting.front().handle,
                 "sources too many logins, closed the longest waiting from " +
                     state.source.waiting.front().address + "\n");
  }
  WaitingSource waiting;
  waiting.handle = login.handle;
  waiting.address = std::move(login.address);
  waiting.mountpoint = std::move(login.mountpoint);
  waiting.strHeader = std::move(login.strHeader);
  waiting.firstBytes = std::move(login.firstBytes);
  SocketHandle handle = login.handle;
  waiting.deadline = state.loop.addTimer(login.deadline, [&state, handle] {
    closeWaiting(state, handle, "sources login timeout, closed\n");
  });
  state.source.waiting.push_back(std::move(waiting));
  state.console.logLine("sources login waiting, the current source is live\n");
  armQuietCheck(state);
}

// The newest rover wins, unlike a source, which has to wait for a live one. The old rover's unsent
// queue is discarded with it.
void adoptRover(CasterState& state, SocketHandle handle) {
  if (state.peers.sclientS != kInvalidSocket) {
    closeRover(state);
    state.console.logLine("clients replaced by a new login, closed\n");
  }
  state.console.logLine("clients login OK\n");
  state.peers.sclientS = handle;
  state.loop.watch(handle, kWantRead, [&state](unsigned ready) {
    onRoverReady(state, ready);
  });
  showWaits(state);
  // The login reply has to precede stream data. If sending it drops the rover, the backlog is left
  // untouched for the next one.
  if (!sendToRover(state, kLoginReply.data(), kLoginReply.size())) return;
  std::string& backlog = state.source.backlog;
  if (backlog.empty()) return;
  std::string kept;
  // Emptied before forwarding, so these bytes are handed over once, even if the rover drops while
  // they are sent.
  kept.swap(backlog);
  forwardChunk(state, kept.data(), kept.size());
}

// Called after a place is filled or freed. The two flags remember what was last shown, so each
// waiting line appears once when its wait begins, not on every call. A missing source hides the
// rover's wait, whose line then shows once a source is there.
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
  state.loop.setWant(state.listeners.socketS, sourceWanted ? 0 : kWantRead);
}

}  // namespace corvanel
