// What a mountpoint is: its name, its source and the sources waiting to take
// over, its rovers, the backlog a new rover gets, its figures, its recorder
// channel and, for a relayed one, the link to its upstream. Plain records:
// the handlers beside this file drive them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "caster/caster_settings.h"
#include "caster/mounts/derived/derived_stream.h"
#include "caster/mounts/pools/pool_records.h"
#include "caster/observation.h"
#include "net/loop/event_loop.h"
#include "net/net.h"
#include "protocol/chunk_decoder.h"
#include "protocol/gnss/stream_start.h"
#include "protocol/parsed_request.h"

namespace corvanel {

struct CasterState;
struct Mount;
struct RelayLink;
struct Rover;

// A relayed mountpoint's link is the relays' record: the mountpoints only
// hold it, and the relays (which know it whole) delete it.
struct RelayLinkDelete {
  void operator()(RelayLink* link) const;
};

// Receives from a source in one wake while it has more: fewer wakes for a
// fast source, and still a turn for every other socket soon.
constexpr int kSourceReceivesPerWake = 8;

// A source whose login passed, as the login hands it to its mountpoint.
struct SourceLogin {
  Mount* mount = nullptr;  // where it publishes
  SocketHandle handle = kInvalidSocket;
  std::string address;
  // What it asked for, its secrets forgotten: the mountpoint as it named
  // it, its STR header and its upload's framing.
  ParsedRequest request;
  std::string firstBytes;  // what came behind its request: its body's start
  PeerFacts facts;
  Clock::time_point deadline;  // of its login, should it have to wait
  std::string who;  // for the operator's log: see loginDescription
};

// A source whose login passed while the current source was still sending:
// it waits, unread and unanswered, for that one to go quiet or go.
struct WaitingSource {
  SourceLogin login;
  EventLoop::TimerId deadline = 0;
};

struct SourceState {
  // The logged-in source's request (see SourceLogin): where it said it
  // publishes, and its STR header as sent, made fit for the sourcetable
  // only when the table is built. A relayed mountpoint's stays empty.
  // Held apart (some 400 bytes) only once a base logged in: most of a large
  // caster's declared mountpoints never had one since the start.
  std::unique_ptr<const ParsedRequest> request;

  const ParsedRequest& loggedRequest() const {
    static const ParsedRequest none;
    return request ? *request : none;
  }
  Clock::time_point lastReceived;
  // Not read while the rover of a caster for one rover has a full queue
  // (see sourceMayWaitForRover).
  bool paused = false;
  // A chunked upload's body is decoded as it is read; the decoder keeps
  // its place across receives.
  bool chunked = false;
  ChunkDecoder chunks;
  // What it sent while no rover was there, the latest bytes only.
  std::string backlog;
  // For an RTCM stream, what a new rover starts with in its place (see
  // firstFixStarts): followed only where a caster may serve several rovers.
  StreamStart start;
  // Oldest first; a vector, as an empty deque takes some 1 KiB of each
  // idle mountpoint.
  std::vector<WaitingSource> waiting;
  EventLoop::TimerId quietCheck = 0;
  // The recorder's channel for its mountpoint; -1: not recorded.
  int recordChannel = -1;
  SourceFigures figures;
  std::string who;  // the logged-in source, for the operator's log
};

// One mountpoint: its base while one is logged in, and the rovers on it.
// Without a sources file there is exactly one, with no name, and its base
// may call it what it likes.
struct Mount {
  // Its declared name; empty without a sources file.
  std::string name;
  // Its source password's crypt hash, from the sources file.
  std::string hash;
  // What the operator fixed for it; only the name when there is no table.
  MountpointSettings table;
  // The base, on port 1102.
  SocketHandle handle = kInvalidSocket;
  SourceState source;
  // Its rovers, oldest login first; CasterState::rovers owns them.
  std::vector<Rover*> rovers;
  // When its base went, or when it was declared if none has come yet.
  std::chrono::system_clock::time_point downSince;
  // Stream bytes of each of the last 60 minutes, oldest first, taken once
  // a minute from its base's count (see sampleMinute).
  // A vector, as an empty deque takes some 600 bytes of each idle
  // mountpoint.
  std::vector<std::uint64_t> minuteBytes;
  std::uint64_t bytesCounted = 0;  // the base's count at the last sample
  // Its bases' logins since the caster started: a base that flaps shows
  // here, its lines being summed up in the operator's log.
  std::uint64_t sourceLogins = 0;
  // Set for a relayed mountpoint: its stream comes from another caster,
  // and while it streams, handle is the upstream connection.
  std::unique_ptr<RelayLink, RelayLinkDelete> relay;
  // A relayed mountpoint's STR record as its upstream's table gives it (the
  // fields after "STR;"); empty until the table was read.
  std::string upstreamStr;
  // Set for a derived mountpoint: its stream is made from another one's,
  // and it is live while that one is. derivedMounts: those made from this.
  std::unique_ptr<DerivedStream> derived;
  std::vector<Mount*> derivedMounts;

  // Pool rovers it serves; for a nearest-base pool, their switches.
  PoolFigures pool;

  bool live() const {
    return handle != kInvalidSocket || (derived && derived->from && derived->from->live());
  }
  // Whether a rover may log in to it now: a relayed one connects for it,
  // a pool serves it from its members.
  bool takesRovers() const { return live() || relay || table.pool(); }
  // What the caster calls it: its declared name, or without a sources file
  // the name its logged-in base gave.
  const std::string& shownName() const {
    return name.empty() ? source.loggedRequest().mountpoint : name;
  }
};

// What a relayed mountpoint's rovers tell the link to its upstream: set by
// the relays when some mountpoints are relayed, so the mountpoints call
// them without knowing how a relay works.
struct RelayHooks {
  // A rover came or went.
  void (*roversChanged)(CasterState& state, Mount& mount) = nullptr;
  // A rover sent a position report.
  void (*roverPosition)(CasterState& state, Mount& mount,
                        std::string_view sentence) = nullptr;
};

// What the mountpoints tell the nearest-base pools: set when some
// mountpoints are pools.
struct PoolHooks {
  // A pool's rover logged in, or sent a position report.
  void (*roverJoined)(CasterState& state, Rover& rover) = nullptr;
  void (*roverPosition)(CasterState& state, Rover& rover) = nullptr;
  // A member's stream completed whole frames, for the pool rovers it serves.
  void (*memberFrames)(CasterState& state, Mount& member, const std::string& frames) = nullptr;
  // A member that serves pool rovers lost its source.
  void (*memberDown)(CasterState& state, Mount& member) = nullptr;
};

}  // namespace corvanel
