#include "caster/mounts/fanout.h"

#include <algorithm>

#include "caster/caster_state.h"
#include "caster/mounts/rover_reports.h"
#include "caster/mounts/waits.h"

namespace corvanel {

namespace {

// One receive a wake per rover: a flood is read no faster than the loop
// turns, and the allowance above ends it within a few dozen receives.
constexpr std::size_t kReportReceiveBytes = 1024;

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
  char bytes[kReportReceiveBytes];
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
  // A derived stream has no source of its own to hold back.
  return !mount.derived && servesOneRover(state.settings) && mount.rovers.size() == 1 &&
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

void closeRover(CasterState& state, Rover& rover) {
  billRover(rover, state.accounts.usage, state.accounts.now());
  Mount& mount = *rover.login.mount;
  state.loop.forget(rover.login.handle);
  closeSocket(rover.login.handle);
  state.loop.cancelTimer(rover.drainDeadline);
  state.loop.cancelTimer(rover.pool.decision);
  if (Mount* member = rover.pool.member) {
    --member->pool.servedRovers;
    if (member->relay) state.relayHooks.roversChanged(state, *member);
  }
  mount.rovers.erase(std::find(mount.rovers.begin(), mount.rovers.end(), &rover));
  RoverList& rovers = state.rovers;
  rovers.erase(std::find_if(rovers.begin(), rovers.end(),
                            [&rover](const auto& r) { return r.get() == &rover; }));
  updateSourcePause(state, mount);
  if (mount.relay) state.relayHooks.roversChanged(state, mount);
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

void dropRover(CasterState& state, Rover& rover, std::string_view reason, const Event& why) {
  const std::string who = std::move(rover.login.who);
  noteRoverGone(state, rover, reason, why);
  closeRover(state, rover);
  state.console.report(about(why, who));
  showWaits(state);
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

}  // namespace corvanel
