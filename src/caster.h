// The caster's core: start-up, the two logins and the relay, driven in
// order on one thread. The binary runs it until it is killed; tests run it
// in-process on ephemeral ports and stop it through a flag.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>

#include "console.h"
#include "listeners.h"
#include "net.h"
#include "settings.h"

namespace corvanel {

struct PeerPair {
  SocketHandle sclientM = kInvalidSocket;  // the source, port 1102
  SocketHandle sclientS = kInvalidSocket;  // the rover, port 1103
};

// Everything the phases share for the whole run.
struct CasterState {
  CasterState(const CasterSettings& casterSettings, std::ostream& out)
      : settings(casterSettings), console(out) {}

  const CasterSettings& settings;
  Console console;
  ListenerSet listeners;
  PeerPair peers;
  // One receive of up to 2048 bytes plus a terminating zero byte.
  std::array<char, 2049> recvBuffer{};
  // Source bytes that arrived behind its login request: the start of its
  // stream, forwarded before anything else.
  std::string pendingStream;
  // Where the logged-in source said it publishes.
  std::string mountpoint;
  // The value of its STR header as sent (empty when it sent none); made fit
  // for the sourcetable only when the table is built.
  std::string sourceStr;
  const std::atomic<bool>* stop = nullptr;
};

// What a wait on connections ended with.
struct WaitResult {
  enum Kind { ready, timedOut, stopped } kind;
  int mask;  // bit i set when handles[i] is readable
};

// Waits until a handle is readable, the deadline passes or a stop is asked
// for. A stop is noticed within a fraction of a second.
WaitResult waitForPeers(const CasterState& state, const SocketHandle* handles,
                        std::size_t count,
                        std::optional<Clock::time_point> deadline);

// Reads and discards what the rover sends upstream (position reports). When
// it has gone, closes it, logs so and returns false.
bool drainRover(CasterState& state);
// Closes the rover's connection with one line saying why.
void dropRover(CasterState& state, const std::string& line);

class Caster {
 public:
  // The console log goes to out; a failed start-up also explains itself on
  // errors.
  Caster(const CasterSettings& settings, std::ostream& out,
         std::ostream& errors = std::cerr);
  ~Caster();
  Caster(const Caster&) = delete;
  Caster& operator=(const Caster&) = delete;

  // Opens the socket layer and both listeners, writing the banner; the exit
  // status when start-up fails.
  std::optional<int> open();
  std::uint16_t sourcePort() const;
  std::uint16_t clientPort() const;
  // Runs the logins and the relay, over and over as peers come and go,
  // until stop is set; with no flag, for as long as the process runs.
  void serve(const std::atomic<bool>* stop);

 private:
  CasterState state_;
  std::ostream& errors_;
};

// Opens and serves until the process is stopped; returns only the status of
// a failed start-up.
int runCaster(const CasterSettings& settings, std::ostream& out);

}  // namespace corvanel
