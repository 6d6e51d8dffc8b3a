// Everything the handlers share for the whole run. It sits below the login
// and relay handlers, which include it; it includes neither.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <string>

#include "caster/caster_settings.h"
#include "caster/accounts/client_accounts.h"
#include "caster/console/console.h"
#include "caster/listeners.h"
#include "caster/logins/login_state.h"
#include "caster/status/service_status.h"
#include "caster/observation.h"
#include "caster/status/status_state.h"
#include "caster/rovers.h"
#include "net/event_loop.h"
#include "net/net.h"
#include "net/tls.h"
#include "protocol/chunk_decoder.h"
#include "protocol/ntrip2.h"

namespace corvanel {

struct PeerPair {
  SocketHandle sclientM = kInvalidSocket;  // the source, port 1102
  // The rovers, on port 1103, are CasterState::rovers.
};

// A source whose login passed, as the login hands it to the relay.
struct SourceLogin {
  SocketHandle handle = kInvalidSocket;
  std::string address;
  std::string mountpoint;
  std::string strHeader;
  UploadFraming framing;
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
  // Where the logged-in source said it publishes, and its STR header as
  // sent; made fit for the sourcetable only when the table is built.
  std::string mountpoint;
  std::string strHeader;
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
  SourceFigures figures;
  std::string who;  // the logged-in source, for the operator's log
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
               casterSettings.failedTestsPerAddressPerSecond) {}

  const CasterSettings& settings;
  Console console;
  EventLoop loop;
  ListenerSet listeners;
  PeerPair peers;
  // One receive of up to 2048 bytes plus a terminating zero byte.
  std::array<char, 2049> recvBuffer{};
  LoginSide sourceLogins;
  LoginSide clientLogins;
  SourceState source;
  ClientAccounts accounts;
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
  // The TLS ports' certificate and key; a reload replaces it, and the
  // connections made with the old one keep it while they last.
  std::shared_ptr<TlsContext> tls;
};

}  // namespace corvanel
