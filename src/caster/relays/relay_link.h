// A relayed mountpoint's link to the caster it pulls its stream from: the
// upstream's address and credentials, where the connection stands, and
// what the status page shows of it. A plain record; relays.h drives it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "caster/mounts/rovers.h"
#include "net/loop/event_loop.h"
#include "net/net.h"
#include "net/tls/tls.h"
#include "protocol/chunk_decoder.h"
#include "protocol/upstream_caster.h"

namespace corvanel {

// A rover whose login passed while the upstream was not streaming: it
// waits, unanswered, for the stream until its login deadline.
struct ParkedRover {
  RoverLogin login;
  std::string firstBytes;  // what it sent behind its request, and since
  EventLoop::TimerId deadline = 0;
  Clock::time_point deadlineAt;
};

struct RelayLink {
  enum class Phase {
    idle,        // on demand, with no rover wanting the stream
    resolving,   // the host name is being looked up off the loop
    connecting,  // a non-blocking connect is under way
    requesting,  // the request is being sent
    answering,   // waiting for the answer's header
    table,       // reading the upstream's sourcetable
    streaming,   // the stream is the mountpoint's
    backingOff,  // waiting to try again after a failure
  };

  UpstreamUrl url;
  // The CAs an https upstream's certificate must chain to.
  std::shared_ptr<TlsClientContext> trust;
  std::string shown;  // upstreamText(url): never the credentials
  std::string user;
  std::string password;
  int ntripVersion = 2;
  std::optional<std::array<double, 3>> position;
  bool onDemand = true;
  int quietSeconds = 30;

  Phase phase = Phase::idle;
  // The connection under way asks for the sourcetable, not the stream.
  bool fetchingTable = false;
  SocketHandle handle = kInvalidSocket;
  std::uint64_t lookup = 0;  // the resolver's id while resolving
  std::vector<SocketAddress> addresses;
  std::size_t nextAddress = 0;
  std::string lastConnectError;
  // What waits to be sent: the request, then position reports.
  std::string outgoing;
  // The answer's header as received so far; the table's text.
  std::string answer;
  bool chunked = false;
  ChunkDecoder chunks;
  Clock::time_point lastReceived;
  EventLoop::TimerId phaseTimer = 0;  // connect, answer or stall deadline; retry
  EventLoop::TimerId idleTimer = 0;
  EventLoop::TimerId positionTimer = 0;

  // What the status page shows.
  std::chrono::system_clock::time_point since;     // streaming since
  std::chrono::system_clock::time_point retryAt;   // backing off until
  std::string failure;  // the last failure, for the page
  bool refused = false;
  // The failure the log named last, and whether it has said the stream
  // came back since: a failure that repeats is named once, and an
  // upstream that answers and fails again and again makes no more lines
  // until its stream has lasted.
  std::string loggedFailure;
  bool resumeLogged = true;
  std::uint64_t bytes = 0;
  std::uint64_t reconnects = 0;
  // Failures in a row: they set the next delay.
  int failures = 0;
  bool everStreamed = false;
  std::minstd_rand jitter{std::random_device{}()};

  // A rover's latest position report, passed on at most every 5 s.
  std::string roverGga;
  bool roverGgaSent = true;
  Clock::time_point ggaSentAt;

  // When the upstream's table was read last (its STR record for the
  // mountpoint is the mountpoint's: see Mount::upstreamStr).
  std::optional<Clock::time_point> tableReadAt;

  std::vector<ParkedRover> parked;
};

const char* phaseName(RelayLink::Phase phase);

}  // namespace corvanel
