// What the caster tells: one typed event per happening. Its kind decides
// its operator-log priority, how the operator's log words it and whether a
// flood of it is summed up; the classic console writes its text as it
// always has. A log line is never read back: counts travel as numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "caster/console/flood_summary.h"

namespace corvanel {

enum class EventKind : std::uint8_t {
  // Starting and stopping.
  banner,            // version, limits, the ports listened on
  startFailed,       // the socket layer, a socket, a listen: the caster stops
  bindFailed,        // written bare: the listen line that follows ends it
  handleShown,       // "sclientM:0": the classic console only
  stopped,
  // Connections and logins.
  acceptFailed,
  sourceConnected,
  roverConnected,
  received,          // "revData size :N", per receive: the classic console only
  requestRefused,    // too long, a timeout, the wrong port, a failed handshake, 401
  loginClosed,       // the peer went before it logged in
  loginFailed,       // a wrong password or request, a sources or status login
  loginTurnedAway,   // no fault: a sourcetable, a 404, a mountpoint not allowed
  tooManyLogins,
  waitingForSource,
  waitingForRover,
  // Sources.
  sourceLoggedIn,
  sourceWaiting,
  sourceDropped,     // disconnected, last chunk, malformed, a connection error
  sourceReplaced,    // quiet for too long while another waited
  // Rovers.
  roverLoggedIn,
  roverRefused,      // the caster or the mountpoint is full
  roverGone,         // disconnected, replaced, not allowed, queue full...
  roverLost,         // a connection error or a send timeout
  roverServed,       // a pool's rover given a base, or none (too far, none live)
  roverSwitched,     // a pool's rover moved to another base
  // The stream.
  fannedOut,         // "Bandwidth size : N : Byte", per chunk
  mountMinute,       // the operator's line per mountpoint and minute
  // Mountpoints, relays, recording, reloads, the status page.
  mountChanged,      // added, removed, its source password changed
  relayInfo,
  relayFailed,
  derivedFrameDropped,  // a derived stream's first invalid frame, then counted only
  recordingInfo,
  recordingFault,    // a failed write, bytes lost
  reloaded,
  notReloaded,
  usageFault,        // the usage state file could not be read or written
  statusLoginFailed, // the operator's log only: the classic console has no status page
};

// Every kind once, in order, for tables that must cover them all.
const std::vector<EventKind>& allEventKinds();

// The operator-log priority of a kind: the one table that says it.
LogLevel levelOf(EventKind kind);
// A short stable name ("loginFailed"), for tests and tables.
std::string_view nameOf(EventKind kind);
// Whether the operator's log writes the kind as a line of its own; the
// per-chunk and per-receive kinds and the handle lines it does not.
bool operatorWrites(EventKind kind);
// Whether the classic console writes the kind: the operator-only kinds it
// does not.
bool classicWrites(EventKind kind);
// Whether the operator's log sums up a flood of the kind per mountpoint
// (a base that logs in and drops over and over): the kinds whose event
// names its mountpoint.
bool summedPerMountpoint(EventKind kind);

struct Event {
  EventKind kind;
  // The classic console's text, its own line ends included; numbered kinds
  // (fannedOut, received, handleShown) write their number after it.
  std::string_view text;
  // Whom the operator's line names ("address=... mountpoint=...").
  std::string_view who;
  // Where a repeatable event came from: the operator's log names it and
  // sums up a flood from it.
  std::string_view address;
  // fannedOut: the mountpoint the operator's minute line names (empty: the
  // single mountpoint of a caster without a sources file); the kinds
  // summedPerMountpoint: the mountpoint a flood of them is summed up for.
  std::string_view mountpoint;
  // fannedOut and received: the bytes of this chunk or receive; handleShown:
  // the handle.
  long long count = 0;
  // fannedOut: the mountpoint's own byte figure once these bytes are in it,
  // the count the status page and the metrics read.
  std::uint64_t figure = 0;
};

inline Event lineEvent(EventKind kind, std::string_view text) {
  return Event{kind, text, {}, {}, {}, 0, 0};
}
inline Event aboutEvent(EventKind kind, std::string_view text, std::string_view who) {
  return Event{kind, text, who, {}, {}, 0, 0};
}
inline Event fromEvent(EventKind kind, std::string_view text, std::string_view address) {
  return Event{kind, text, {}, address, {}, 0, 0};
}
// A chunk passed on to the rovers. Builds nothing: it runs per chunk.
inline Event fannedOutEvent(std::size_t bytes, std::uint64_t figure,
                          std::string_view mountpoint) {
  return Event{EventKind::fannedOut, "Bandwidth size : ", {}, {}, mountpoint,
               static_cast<long long>(bytes), figure};
}
inline Event receivedEvent(long bytes) {
  return Event{EventKind::received, "revData size :", {}, {}, {}, bytes, 0};
}
inline Event handleEvent(std::string_view text, std::uintptr_t handle) {
  return Event{EventKind::handleShown, text, {}, {}, {}, static_cast<long long>(handle), 0};
}

// The same event about a mountpoint (see Event::mountpoint).
inline Event onMount(Event event, std::string_view mountpoint) {
  event.mountpoint = mountpoint;
  return event;
}

// The same event about someone, or from an address.
inline Event about(Event event, std::string_view who) {
  event.who = who;
  return event;
}
inline Event from(Event event, std::string_view address) {
  event.address = address;
  return event;
}

// The event's text without its line ends, as the status page shows it.
std::string plainText(const Event& event);

// The operator's wording of an event's text: without its trailing line
// ends, one line, and a few kinds' classic wordings made plain.
std::string operatorTextOf(const Event& event);

}  // namespace corvanel
