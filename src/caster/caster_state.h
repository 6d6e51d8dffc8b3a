// Everything the handlers share for the whole run. It sits below the login
// and relay handlers, which include it; it includes neither.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <string>

#include "caster/caster_settings.h"
#include "caster/console.h"
#include "caster/listeners.h"
#include "caster/login_state.h"
#include "net/event_loop.h"
#include "net/net.h"
#include "protocol/chunk_decoder.h"
#include "protocol/ntrip2.h"

namespace corvanel {

struct PeerPair {
  SocketHandle sclientM = kInvalidSocket;  // the source, port 1102
  SocketHandle sclientS = kInvalidSocket;  // the rover, port 1103
};

// A source whose login passed, as the login hands it to the relay.
struct SourceLogin {
  SocketHandle handle = kInvalidSocket;
  std::string address;
  std::string mountpoint;
  std::string strHeader;
  UploadFraming framing;
  std::string firstBytes;  // what came behind its request: its body's start
  Clock::time_point deadline;  // of its login, should it have to wait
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
  // Not read while the rover's queue is full.
  bool paused = false;
  // A chunked upload's body is decoded as it is read; the decoder keeps
  // its place across receives.
  bool chunked = false;
  ChunkDecoder chunks;
  // What it sent while no rover was there, the latest bytes only.
  std::string backlog;
  std::deque<WaitingSource> waiting;
  EventLoop::TimerId quietCheck = 0;
};

struct RoverState {
  // Bytes the rover's kernel buffer could not take yet; sent from
  // queueStart on.
  std::string queue;
  std::size_t queueStart = 0;
  EventLoop::TimerId drainDeadline = 0;
};

struct CasterState {
  CasterState(const CasterSettings& casterSettings, std::ostream& out)
      : settings(casterSettings),
        console(out),
        sourceLogins(casterSettings.failedTestsPerSecond,
                     casterSettings.failedTestsPerAddressPerSecond),
        clientLogins(casterSettings.failedTestsPerSecond,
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
  RoverState rover;
  // Which "waitting ... connected" lines stand: each is written once when
  // its side starts waiting for a peer.
  bool sourceWaitShown = false;
  bool clientWaitShown = false;
};

}  // namespace corvanel
