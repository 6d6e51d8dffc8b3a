// The logged-in rovers, oldest login first. Plain records: the admission fills
// them, and anything that shows or judges rovers (a status page, an
// accounts reload, a log) reads them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "caster/accounts/client_accounts.h"
#include "caster/mounts/pools/pool_records.h"
#include "caster/observation.h"
#include "net/loop/event_loop.h"
#include "net/net.h"
#include "protocol/parsed_request.h"

namespace corvanel {

struct Mount;

// Rovers send a position report a second or so, under 100 bytes; ten a
// second with other sentences stays well inside this. A rover that keeps
// sending more is flooding, and is dropped before it costs the others.
constexpr double kReportBytesPerSecond = 4096;
constexpr double kReportBurstBytes = 16384;

// What a rover's login passed with, as the login hands it to its mountpoint.
// Texts the rover sent are kept as sent; whoever shows them escapes them
// for where they go.
struct RoverLogin {
  Mount* mount = nullptr;  // the stream it gets
  SocketHandle handle = kInvalidSocket;
  std::string address;
  // The account it logged in with: the name the caster knows, not the
  // rover's spelling of it.
  std::string user;
  // Its request, its secrets forgotten: the mountpoint it asked for
  // (without a sources file the one source is served whatever it is), its
  // agent, its NTRIP version.
  ParsedRequest request;
  // The account as it stood when the password passed, so a reload can tell
  // a removed or changed one.
  RoverAccount account;
  std::string who;  // the rover as the operator's log names it
};

struct Rover {
  RoverLogin login;
  std::chrono::system_clock::time_point since;
  // Bytes its kernel has taken, the login reply included.
  std::uint64_t bytesSent = 0;
  // Bytes its kernel buffer could not take yet; sent from queueStart on.
  std::string queue;
  std::size_t queueStart = 0;
  EventLoop::TimerId drainDeadline = 0;
  // Bytes it may still send upstream before it counts as flooding; refilled
  // with time, up to a burst (see stream.cpp).
  double reportAllowance = kReportBurstBytes;
  Clock::time_point reportCheckedAt;
  // What the status page shows of it: who it is, its position reports.
  RoverFigures figures;
  // On a nearest-base pool: the member it is served.
  PoolServing pool;

  // What of it its account's usage holds: the bytes sent and the time
  // connected up to billedUntil.
  std::uint64_t bytesBilled = 0;
  std::chrono::system_clock::time_point billedUntil;

  std::size_t queued() const { return queue.size() - queueStart; }
};

// Adds what the rover cost its account since it was last billed.
inline void billRover(Rover& rover, UsageBook& usage, std::chrono::system_clock::time_point now) {
  if (now < rover.billedUntil) now = rover.billedUntil;
  usage.add(rover.login.user, rover.bytesSent - rover.bytesBilled, rover.billedUntil, now);
  rover.bytesBilled = rover.bytesSent;
  rover.billedUntil = now;
}

// Owned here so a rover's address stays put while others come and go:
// handlers hold a Rover* for the life of its connection.
using RoverList = std::vector<std::unique_ptr<Rover>>;

}  // namespace corvanel
