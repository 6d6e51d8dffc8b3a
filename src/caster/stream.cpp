#include "caster/stream.h"

#include <algorithm>

#include "caster/caster_state.h"
#include "caster/relay.h"
#include "caster/upstream.h"

namespace corvanel {
namespace {

// One receive a wake per rover: a flood is read no faster than the loop
// turns, and the allowance above ends it within a few dozen receives.
constexpr std::size_t kUpstreamReceiveBytes = 1024;
// Receives from the source in one wake while it has more: fewer wakes for
// a fast source, and still a turn for every other socket soon.
constexpr int kSourceReceivesPerWake = 8;

void keepForNextRover(CasterState& state, const char* data, std::size_t size) {
  std::string& backlog = state.source.backlog;
  backlog.append(data, size);
  if (backlog.size() > state.settings.sourceBacklogBytes)
    backlog.erase(0, backlog.size() - state.settings.sourceBacklogBytes);
}

// False when the rover was dropped.
bool flushRover(CasterState& state, Rover& rover) {
  while (rover.queued() > 0) {
    long sent = sendSome(rover.login.handle, rover.queue.data() + rover.queueStart,
                         rover.queued());
    if (sent == kWouldBlock) break;
    if (sent == -1) {
      dropRover(state, rover, "connection_error", connectionErrorLine("clients"));
      return false;
    }
    rover.queueStart += static_cast<std::size_t>(sent);
    rover.bytesSent += static_cast<std::uint64_t>(sent);
  }
  if (rover.queued() > 0) {
    updateSourcePause(state);
    return true;
  }
  rover.queue.clear();
  rover.queueStart = 0;
  state.loop.cancelTimer(rover.drainDeadline);
  rover.drainDeadline = 0;
  state.loop.setWant(rover.login.handle, kWantRead);
  updateSourcePause(state);
  return true;
}

// What the rover sends upstream is read one receive at a time, and tells
// at once when the rover has gone. False when it was dropped.
bool readUpstream(CasterState& state, Rover& rover) {
  char bytes[kUpstreamReceiveBytes];
  long n = receiveSome(rover.login.handle, bytes, sizeof bytes);
  if (n == kWouldBlock) return true;
  if (n == 0) {
    dropRover(state, rover, "disconnected", "clients disconnected\n");
    return false;
  }
  if (n < 0) {
    dropRover(state, rover, "connection_error", connectionErrorLine("clients"));
    return false;
  }
  return takeUpstream(state, rover, bytes, static_cast<std::size_t>(n));
}

}  // namespace

std::string connectionErrorLine(const char* who) {
  return std::string(who) + " connection error: " +
         socketErrorText(lastSocketError()) + "\n";
}

bool sourceMayWaitForRover(const CasterState& state) {
  return state.settings.maxClients == 1 && state.rovers.size() == 1;
}

void updateSourcePause(CasterState& state) {
  if (state.peers.sclientM == kInvalidSocket) return;
  bool paused = sourceMayWaitForRover(state) &&
                state.rovers.front()->queued() >= state.settings.roverQueueBytes;
  if (state.source.paused == paused) return;
  state.source.paused = paused;
  if (!paused) state.source.lastReceived = Clock::now();
  state.loop.setWant(state.peers.sclientM, paused ? 0 : kWantRead);
}

bool takeUpstream(CasterState& state, Rover& rover, const char* data,
                  std::size_t size) {
  Clock::time_point now = Clock::now();
  double refill = std::chrono::duration<double>(now - rover.upstreamCheckedAt).count() *
                  kUpstreamBytesPerSecond;
  rover.upstreamCheckedAt = now;
  rover.upstreamAllowance =
      std::min(kUpstreamBurstBytes, rover.upstreamAllowance + refill) -
      static_cast<double>(size);
  if (rover.upstreamAllowance < 0) {
    dropRover(state, rover, "upstream_flood", "clients sent too much upstream, closed\n");
    return false;
  }
  handUpstream(state, rover, data, size);
  return true;
}

bool sendToRover(CasterState& state, Rover& rover, const char* data,
                 std::size_t size) {
  if (rover.queued() == 0) {
    long sent = sendSome(rover.login.handle, data, size);
    if (sent == -1) {
      dropRover(state, rover, "connection_error", connectionErrorLine("clients"));
      return false;
    }
    if (sent == kWouldBlock) sent = 0;
    rover.bytesSent += static_cast<std::uint64_t>(sent);
    data += sent;
    size -= static_cast<std::size_t>(sent);
    if (size == 0) return true;
    rover.queue.clear();
    rover.queueStart = 0;
    state.loop.setWant(rover.login.handle, kWantRead | kWantWrite);
    Rover* waiting = &rover;
    rover.drainDeadline = state.loop.addTimer(
        Clock::now() + std::chrono::seconds(state.settings.sendTimeoutSeconds),
        [&state, waiting] {
          waiting->drainDeadline = 0;
          dropRover(state, *waiting, "send_timeout", "clients send timeout, closed\n");
        });
  }
  rover.queue.append(data, size);
  // The one rover of a one-rover caster holds the source back instead (see
  // updateSourcePause).
  if (!sourceMayWaitForRover(state) && rover.queued() > state.settings.roverQueueBytes) {
    dropRover(state, rover, "queue_full", "clients queue full, closed\n");
    return false;
  }
  updateSourcePause(state);
  return true;
}

void onRoverReady(CasterState& state, Rover& rover, unsigned ready) {
  if ((ready & kWantRead) && !readUpstream(state, rover)) return;
  if (ready & kWantWrite) flushRover(state, rover);
}

void forwardChunk(CasterState& state, const char* data, std::size_t size) {
  state.console.logLine("Bandwidth size : ", static_cast<long long>(size),
                        " : Byte");
  // A rover dropped on the way leaves the list; the next one takes its
  // index.
  std::size_t index = 0;
  while (index < state.rovers.size()) {
    if (sendToRover(state, *state.rovers[index], data, size)) ++index;
  }
}

void takeSourceBody(CasterState& state, char* bytes, std::size_t size) {
  ChunkDecoder::Status status = ChunkDecoder::Status::more;
  if (state.source.chunked) {
    ChunkDecoder::Result decoded = state.source.chunks.decode(bytes, size);
    size = decoded.dataSize;
    status = decoded.status;
  }
  // A receive that held only chunk lines has nothing for the rovers.
  if (size > 0) {
    // The scanner reads the bytes in place before they go on.
    SourceFigures& figures = state.source.figures;
    Clock::time_point now = Clock::now();
    figures.bytes += size;
    figures.rate.add(size, now);
    figures.lastByte = now;
    figures.rtcm.feed(bytes, size, now);
    if (!state.rovers.empty()) {
      forwardChunk(state, bytes, size);
    } else {
      keepForNextRover(state, bytes, size);
    }
  }
  // What came before the end or the fault has been relayed all the same.
  if (status == ChunkDecoder::Status::finished)
    return dropSource(state, "source sent the last chunk, closed\n");
  if (status == ChunkDecoder::Status::malformed)
    return dropSource(state, "source sent a malformed chunk, closed\n");
}

void onSourceReadable(CasterState& state) {
  const SocketHandle source = state.peers.sclientM;
  const auto chunkSize = static_cast<std::size_t>(state.settings.recvChunkSize);
  for (int receives = 0; receives < kSourceReceivesPerWake; ++receives) {
    char* buffer = state.recvBuffer.data();
    long n = receiveSome(source, buffer, chunkSize);
    if (n == kWouldBlock) return;
    if (n == 0) return dropSource(state, "source disconnected\n");
    if (n < 0) return dropSource(state, connectionErrorLine("source"));
    state.source.lastReceived = Clock::now();
    buffer[n] = '\0';
    takeSourceBody(state, buffer, static_cast<std::size_t>(n));
    // A short receive took all there was; the source may also have gone
    // or been held back by now.
    if (static_cast<std::size_t>(n) < chunkSize || state.peers.sclientM != source ||
        state.source.paused)
      return;
  }
}

}  // namespace corvanel
