#include "caster/mounts/stream.h"

#include <algorithm>

#include "caster/caster_state.h"
#include "caster/mounts/admission.h"
#include "caster/mounts/rover_reports.h"

namespace corvanel {
namespace {

// One receive a wake per rover: a flood is read no faster than the loop
// turns, and the allowance above ends it within a few dozen receives.
constexpr std::size_t kUpstreamReceiveBytes = 1024;

void keepForNextRover(CasterState& state, Mount& mount, const char* data,
                      std::size_t size) {
  std::string& backlog = mount.source.backlog;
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
      dropRover(state, rover, "connection_error",
              lineEvent(EventKind::roverLost, connectionErrorLine("clients")));
      return false;
    }
    rover.queueStart += static_cast<std::size_t>(sent);
    rover.bytesSent += static_cast<std::uint64_t>(sent);
  }
  if (rover.queued() > 0) {
    updateSourcePause(state, *rover.login.mount);
    return true;
  }
  rover.queue.clear();
  rover.queueStart = 0;
  state.loop.cancelTimer(rover.drainDeadline);
  rover.drainDeadline = 0;
  state.loop.setWant(rover.login.handle, kWantRead);
  updateSourcePause(state, *rover.login.mount);
  return true;
}

// What the rover sends upstream is read one receive at a time, and tells
// at once when the rover has gone. False when it was dropped.
bool readRoverBytes(CasterState& state, Rover& rover) {
  char bytes[kUpstreamReceiveBytes];
  long n = receiveSome(rover.login.handle, bytes, sizeof bytes);
  if (n == kWouldBlock) return true;
  if (n == 0) {
    dropRover(state, rover, "disconnected",
              lineEvent(EventKind::roverGone, "clients disconnected\n"));
    return false;
  }
  if (n < 0) {
    dropRover(state, rover, "connection_error",
              lineEvent(EventKind::roverLost, connectionErrorLine("clients")));
    return false;
  }
  return takeRoverBytes(state, rover, bytes, static_cast<std::size_t>(n));
}

}  // namespace

std::string connectionErrorLine(const char* who) {
  return connectionErrorLine(who, lastSocketError());
}

std::string connectionErrorLine(const char* who, int error) {
  return std::string(who) + " connection error: " + socketErrorText(error) + "\n";
}

bool sourceMayWaitForRover(const CasterState& state, const Mount& mount) {
  return servesOneRover(state.settings) && mount.rovers.size() == 1 &&
         mount.source.recordChannel < 0;
}

void updateSourcePause(CasterState& state, Mount& mount) {
  if (!mount.live()) return;
  bool paused = sourceMayWaitForRover(state, mount) &&
                mount.rovers.front()->queued() >= state.settings.roverQueueBytes;
  if (mount.source.paused == paused) return;
  mount.source.paused = paused;
  if (!paused) mount.source.lastReceived = Clock::now();
  state.loop.setWant(mount.handle, paused ? 0 : kWantRead);
}

bool takeRoverBytes(CasterState& state, Rover& rover, const char* data,
                  std::size_t size) {
  Clock::time_point now = Clock::now();
  double refill = std::chrono::duration<double>(now - rover.reportCheckedAt).count() *
                  kReportBytesPerSecond;
  rover.reportCheckedAt = now;
  rover.reportAllowance =
      std::min(kReportBurstBytes, rover.reportAllowance + refill) -
      static_cast<double>(size);
  if (rover.reportAllowance < 0) {
    dropRover(state, rover, "upstream_flood",
              lineEvent(EventKind::roverGone, "clients sent too much upstream, closed\n"));
    return false;
  }
  takeReports(state, rover, data, size);
  return true;
}

namespace {

// Bytes behind what the rover's socket has not taken yet. False when the
// queue overflowed and the rover was dropped.
bool queueForRover(CasterState& state, Rover& rover, const char* data, std::size_t size) {
  rover.queue.append(data, size);
  Mount& mount = *rover.login.mount;
  // The one rover of a one-rover caster holds the source back instead (see
  // updateSourcePause).
  if (!sourceMayWaitForRover(state, mount) &&
      rover.queued() > state.settings.roverQueueBytes) {
    dropRover(state, rover, "queue_full",
              lineEvent(EventKind::roverGone, "clients queue full, closed\n"));
    return false;
  }
  updateSourcePause(state, mount);
  return true;
}

// What a send straight to the rover's socket (its queue empty) left:
// sent is sendSome's result, error the socket error when it is -1. What the
// kernel did not take waits in the queue. False when the rover was dropped.
bool tookSend(CasterState& state, Rover& rover, const char* data, std::size_t size,
              long sent, int error) {
  if (sent == -1) {
    dropRover(state, rover, "connection_error",
              lineEvent(EventKind::roverLost, connectionErrorLine("clients", error)));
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
        dropRover(state, *waiting, "send_timeout",
                  lineEvent(EventKind::roverLost, "clients send timeout, closed\n"));
      });
  return queueForRover(state, rover, data, size);
}

}  // namespace

bool sendToRover(CasterState& state, Rover& rover, const char* data,
                 std::size_t size) {
  if (rover.queued() > 0) return queueForRover(state, rover, data, size);
  const long sent = sendSome(rover.login.handle, data, size);
  return tookSend(state, rover, data, size, sent, sent == -1 ? lastSocketError() : 0);
}

void onRoverReady(CasterState& state, Rover& rover, unsigned ready) {
  if ((ready & kWantRead) && !readRoverBytes(state, rover)) return;
  if (ready & kWantWrite) flushRover(state, rover);
}

namespace {

// Stream bytes for every rover of the mountpoint. The rovers whose queue is
// empty are sent to together (sendEach: on Linux one system call for a few
// hundred of them); the others queue the bytes. Each rover's result is then
// taken in the rovers' order, as if each had been sent to alone, so the
// same rovers are dropped with the same lines in the same order.
void fanOut(CasterState& state, Mount& mount, const char* data, std::size_t size) {
  std::vector<BatchedSend>& sends = state.fanoutSends;
  std::vector<Rover*>& rovers = state.fanoutRovers;
  // A copy: a rover dropped on the way leaves mount.rovers.
  rovers.assign(mount.rovers.begin(), mount.rovers.end());
  sends.clear();
  for (Rover* rover : rovers)
    if (rover->queued() == 0) sends.push_back({rover->login.handle, data, size});
  sendEach(sends.data(), sends.size());
  std::size_t next = 0;
  for (Rover* rover : rovers) {
    // Only its own send or queue can drop a rover: the others are still
    // there.
    if (rover->queued() > 0) {
      queueForRover(state, *rover, data, size);
      continue;
    }
    const BatchedSend& send = sends[next++];
    tookSend(state, *rover, data, size, send.result, send.error);
  }
}

// One receive of the source's body: decoded in place when chunked, counted,
// scanned and recorded. With rovers there, its "Bandwidth size" line is
// written at once and its bytes are left at the front of bytes for the
// caller to relay (forRovers says how many); without, they are kept for the
// next rover.
// The per-chunk line. The operator's minute line takes its bytes from the
// mountpoint's own figure, which the chunk is already in.
void reportRelayed(CasterState& state, const Mount& mount, std::size_t size) {
  const std::string_view shown =
      state.declaredMounts() ? std::string_view(mount.name) : std::string_view();
  state.console.report(relayedEvent(size, mount.source.figures.bytes, shown));
}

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
  if (mount.source.recordChannel >= 0)
    state.recorder->take(mount.source.recordChannel, bytes, size);
  if (mount.rovers.empty()) {
    keepForNextRover(state, mount, bytes, size);
    return got;
  }
  reportRelayed(state, mount, size);
  got.forRovers = size;
  return got;
}

// The body's end or a fault in its chunks drops the source, once what came
// before has been relayed all the same.
void endBody(CasterState& state, Mount& mount, ChunkDecoder::Status status) {
  if (status == ChunkDecoder::Status::finished)
    return dropSource(state, mount, lineEvent(EventKind::sourceDropped,
                                               "source sent the last chunk, closed\n"));
  if (status == ChunkDecoder::Status::malformed)
    return dropSource(state, mount, lineEvent(EventKind::sourceDropped,
                                               "source sent a malformed chunk, closed\n"));
}

}  // namespace

void forwardChunk(CasterState& state, Mount& mount, const char* data,
                  std::size_t size) {
  reportRelayed(state, mount, size);
  fanOut(state, mount, data, size);
}

void takeSourceBody(CasterState& state, Mount& mount, char* bytes, std::size_t size) {
  const Received got = takeReceived(state, mount, bytes, size);
  if (got.forRovers > 0) fanOut(state, mount, bytes, got.forRovers);
  endBody(state, mount, got.status);
}

void onSourceReadable(CasterState& state, Mount& mount) {
  const SocketHandle source = mount.handle;
  const auto chunkSize = static_cast<std::size_t>(state.settings.recvChunkSize);
  // The wake's receives land back to back, each decoded in place behind the
  // one before, and go to the rovers together as the wake ends: a source
  // that sent faster than one receive costs one send per rover per wake,
  // not per receive. Each receive still has its own line, written as it
  // comes. A caster for one rover relays each receive at once instead: its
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

}  // namespace corvanel
