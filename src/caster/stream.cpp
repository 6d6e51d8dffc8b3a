#include "caster/stream.h"

#include "caster/caster_state.h"
#include "caster/relay.h"

namespace corvanel {
namespace {

std::size_t queued(const RoverState& rover) {
  return rover.queue.size() - rover.queueStart;
}

void keepForNextRover(CasterState& state, const char* data, std::size_t size) {
  std::string& backlog = state.source.backlog;
  backlog.append(data, size);
  if (backlog.size() > state.settings.sourceBacklogBytes)
    backlog.erase(0, backlog.size() - state.settings.sourceBacklogBytes);
}

void flushRover(CasterState& state) {
  RoverState& rover = state.rover;
  while (queued(rover) > 0) {
    long sent = sendSome(state.peers.sclientS, rover.queue.data() + rover.queueStart,
                         queued(rover));
    if (sent == kWouldBlock) break;
    if (sent == -1) {
      dropRover(state, connectionErrorLine("clients"));
      return;
    }
    rover.queueStart += static_cast<std::size_t>(sent);
    rover.figures.bytesSent += static_cast<std::uint64_t>(sent);
  }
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

// What the rover sends upstream (position reports) is read, looked at for
// its position and dropped; reading also tells at once when the rover has
// gone.
void drainRover(CasterState& state) {
  char discard[1024];
  for (int reads = 0; reads < 16; ++reads) {
    long n = receiveSome(state.peers.sclientS, discard, sizeof discard);
    if (n == kWouldBlock) return;
    if (n == 0) return dropRover(state, "clients disconnected\n");
    if (n < 0) return dropRover(state, connectionErrorLine("clients"));
    state.rover.figures.upstream.feed(discard, static_cast<std::size_t>(n), Clock::now());
  }
}

}  // namespace

std::string connectionErrorLine(const char* who) {
  return std::string(who) + " connection error: " +
         socketErrorText(lastSocketError()) + "\n";
}

void setSourcePaused(CasterState& state, bool paused) {
  if (state.source.paused == paused) return;
  state.source.paused = paused;
  if (!paused) state.source.lastReceived = Clock::now();
  state.loop.setWant(state.peers.sclientM, paused ? 0 : kWantRead);
}

bool sendToRover(CasterState& state, const char* data, std::size_t size) {
  RoverState& rover = state.rover;
  if (queued(rover) == 0) {
    long sent = sendSome(state.peers.sclientS, data, size);
    if (sent == -1) {
      dropRover(state, connectionErrorLine("clients"));
      return false;
    }
    if (sent == kWouldBlock) sent = 0;
    rover.figures.bytesSent += static_cast<std::uint64_t>(sent);
    data += sent;
    size -= static_cast<std::size_t>(sent);
    if (size == 0) return true;
    rover.queue.clear();
    rover.queueStart = 0;
    state.loop.setWant(state.peers.sclientS, kWantRead | kWantWrite);
    rover.drainDeadline = state.loop.addTimer(
        Clock::now() + std::chrono::seconds(state.settings.sendTimeoutSeconds),
        [&state] { dropRover(state, "clients send timeout, closed\n"); });
  }
  rover.queue.append(data, size);
  if (queued(rover) >= state.settings.roverQueueBytes)
    setSourcePaused(state, true);
  return true;
}

void onRoverReady(CasterState& state, unsigned ready) {
  SocketHandle rover = state.peers.sclientS;
  if (ready & kWantRead) drainRover(state);
  if ((ready & kWantWrite) && state.peers.sclientS == rover) flushRover(state);
}

void forwardChunk(CasterState& state, const char* data, std::size_t size) {
  state.console.logLine("Bandwidth size : ", static_cast<long long>(size),
                        " : Byte");
  sendToRover(state, data, size);
}

void takeSourceBody(CasterState& state, char* bytes, std::size_t size) {
  ChunkDecoder::Status status = ChunkDecoder::Status::more;
  if (state.source.chunked) {
    ChunkDecoder::Result decoded = state.source.chunks.decode(bytes, size);
    size = decoded.dataSize;
    status = decoded.status;
  }
  // A receive that held only chunk lines has nothing for the rover.
  if (size > 0) {
    // The scanner reads the bytes in place before they go on.
    SourceFigures& figures = state.source.figures;
    Clock::time_point now = Clock::now();
    figures.bytes += size;
    figures.rate.add(size, now);
    figures.lastByte = now;
    figures.rtcm.feed(bytes, size, now);
    if (state.peers.sclientS != kInvalidSocket) {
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
  char* buffer = state.recvBuffer.data();
  long n = receiveSome(state.peers.sclientM, buffer,
                       static_cast<std::size_t>(state.settings.recvChunkSize));
  if (n == kWouldBlock) return;
  if (n == 0) return dropSource(state, "source disconnected\n");
  if (n < 0) return dropSource(state, connectionErrorLine("source"));
  state.source.lastReceived = Clock::now();
  buffer[n] = '\0';
  takeSourceBody(state, buffer, static_cast<std::size_t>(n));
}

}  // namespace corvanel
