// Everything the handlers share for the whole run. It sits below the login
// and relay handlers, which include it; it includes neither.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "caster/caster_settings.h"
#include "caster/accounts/client_accounts.h"
#include "caster/console/console.h"
#include "caster/listeners.h"
#include "caster/logins/login_state.h"
#include "caster/status/service_status.h"
#include "caster/observation.h"
#include "caster/status/status_state.h"
#include "caster/recording/recorder.h"
#include "caster/relays/relay_link.h"
#include "caster/mounts/rovers.h"
#include "net/event_loop.h"
#include "net/net.h"
#include "net/resolver.h"
#include "net/tls.h"
#include "protocol/chunk_decoder.h"
#include "protocol/ntrip2.h"
#include "protocol/parsed_request.h"

namespace corvanel {

struct Mount;

// Receives from a source in one wake while it has more: fewer wakes for a
// fast source, and still a turn for every other socket soon.
constexpr int kSourceReceivesPerWake = 8;

// A source whose login passed, as the login hands it to the relay.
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
  ParsedRequest request;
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
  std::deque<WaitingSource> waiting;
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
  std::deque<std::uint64_t> minuteBytes;
  std::uint64_t bytesCounted = 0;  // the base's count at the last sample
  // Set for a relayed mountpoint: its stream comes from another caster,
  // and while it streams, handle is the upstream connection.
  std::unique_ptr<RelayLink> relay;

  bool live() const { return handle != kInvalidSocket; }
  // What the caster calls it: its declared name, or without a sources file
  // the name its logged-in base gave.
  const std::string& shownName() const {
    return name.empty() ? source.request.mountpoint : name;
  }
};

// A source password under test on the worker: one at a time, like the
// rovers' ones (see ClientAccounts).
struct SourceTest {
  std::uint64_t id = 0;
  LoginConnection* connection = nullptr;  // null once it has gone
  // Null: no such mountpoint, a decoy hash was used (or it was removed
  // while the hash ran).
  Mount* mount = nullptr;
  std::string hash;
  std::string addressKey;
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

struct CasterState {
  CasterState(const CasterSettings& casterSettings, std::ostream& out)
      : settings(casterSettings),
        console(out, casterSettings.logStyle, casterSettings.logToJournal),
        sourceLogins(casterSettings.failedTestsPerSecond,
                     casterSettings.failedTestsPerAddressPerSecond),
        clientLogins(casterSettings.failedTestsPerSecond,
                     casterSettings.failedTestsPerAddressPerSecond),
        status(casterSettings.failedTestsPerSecond,
               casterSettings.failedTestsPerAddressPerSecond),
        relaying(std::any_of(casterSettings.mountpoints.begin(),
                             casterSettings.mountpoints.end(),
                             [](const MountpointSettings& table) { return table.relayed(); })) {}

  const CasterSettings& settings;
  Console console;
  EventLoop loop;
  ListenerSet listeners;
  // In the sources file's order (by name); never empty once open.
  std::vector<std::unique_ptr<Mount>> mounts;
  SourceTest sourceTest;
  // One wake's receives from a source, each of up to 2048 bytes, back to
  // back, plus a terminating zero byte.
  std::array<char, kSourceReceivesPerWake * 2048 + 1> recvBuffer{};
  // A fan-out's sends and their rovers, kept from chunk to chunk so a
  // thousand rovers cost no allocation each time.
  std::vector<BatchedSend> fanoutSends;
  std::vector<Rover*> fanoutRovers;
  LoginSide sourceLogins;
  LoginSide clientLogins;
  ClientAccounts accounts;
  // Every mountpoint's rovers.
  RoverList rovers;
  // Which "waitting ... connected" lines stand: each is written once when
  // its side starts waiting for a peer.
  bool sourceWaitShown = false;
  bool clientWaitShown = false;
  // Told the caster's state in a line for a service manager, and the
  // line it was told last.
  StatusObserver statusObserver;
  std::string statusReported;
  Observations observed;
  StatusState status;
  // Reads the mountpoint tables afresh at a reload; unset, the settings'
  // tables stand. Nothing (with why) when they cannot be used.
  std::function<std::optional<std::vector<MountpointSettings>>(std::string& why)>
      readTables;

  // Whether some mountpoints are relayed from other casters.
  const bool relaying;
  RelayHooks relayHooks;
  // Looks up the upstreams' host names off the loop, while relaying.
  std::unique_ptr<Resolver> resolver;

  // Whether mountpoints are declared: each with its own source password,
  // or relayed from another caster.
  bool declaredMounts() const { return !settings.sourcesFile.empty() || relaying; }

  // The TLS ports' certificate and key; a reload replaces it, and the
  // connections made with the old one keep it while they last.
  std::shared_ptr<TlsContext> tls;
  // While record_dir is set.
  std::unique_ptr<Recorder> recorder;
};

}  // namespace corvanel
