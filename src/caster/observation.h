// What the caster has seen of its peers, for the status page: who they are,
// what they sent, and the recent events. Kept beside the stream's own state;
// filling it never changes or holds back a byte of the stream.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "caster/console/events.h"
#include "net/net.h"
#include "protocol/gnss/nmea.h"
#include "protocol/gnss/rtcm.h"

namespace corvanel {

using SystemClock = std::chrono::system_clock;

// Who a logged-in peer is, as its request said. Texts are as the peer sent
// them (cut to a length): whoever shows them escapes them for the place.
struct PeerFacts {
  std::string address;
  std::string user;  // rovers
  std::string agent;
  bool ntrip2 = false;
  bool tls = false;  // came in on a TLS port
  SystemClock::time_point since;
};

struct ParsedRequest;

// The facts of a request that passed its login test.
PeerFacts peerFacts(const ParsedRequest& request, const std::string& address, bool ntrip2);

// A peer's text as the facts keep it: cut to a length.
std::string keptPeerText(std::string_view text);

// " from ADDRESS, mountpoint M, user U, agent A, NTRIP 2.0 over TLS": a
// peer's texts as they came, for an event; the page escapes them.
std::string peerDescription(const PeerFacts& peer, const std::string& mountpoint);

// Bytes a second over the last ten seconds, in one-second slots.
class ByteRate {
 public:
  void add(std::uint64_t bytes, Clock::time_point now);
  double perSecond(Clock::time_point now) const;

 private:
  static constexpr std::size_t kSlots = 10;
  void advance(std::int64_t second);

  std::array<std::uint64_t, kSlots> slots_{};
  std::int64_t second_ = 0;  // the slot of this second, since the clock's epoch
};

struct SourceFigures {
  PeerFacts peer;
  std::uint64_t bytes = 0;  // stream bytes (a chunked upload's data only)
  ByteRate rate;
  Clock::time_point lastByte;
  RtcmScanner rtcm;
};

// One rover's figures; a rover of a collection gets one each.
struct RoverFigures {
  PeerFacts peer;
  NmeaReader reports;
};

struct PageEvent {
  SystemClock::time_point at;
  std::string text;
};

// A rover the caster closed or lost, and why ("queue_full", "disconnected").
struct RoverDrop {
  SystemClock::time_point at;
  std::string user, address, mountpoint, reason;
};

struct Observations {
  SystemClock::time_point startedAt = SystemClock::now();
  Clock::time_point startedSteady = Clock::now();
  // The latest events, oldest first.
  static constexpr std::size_t kEventsKept = 50;
  std::deque<PageEvent> events;
  // Failed logins by side ("source", "rover", "status") and reason.
  std::map<std::pair<std::string, std::string>, std::uint64_t> failedLogins;

  // The latest rover drops, oldest first, and all of them by reason.
  static constexpr std::size_t kDropsKept = 20;
  std::deque<RoverDrop> drops;
  std::map<std::string, std::uint64_t> dropsByReason;
  // When each account last had a rover logged in: at its login, and at its
  // drop.
  std::map<std::string, SystemClock::time_point, std::less<>> accountsSeen;

  void note(std::string text);
  // The event as the page shows it: its text without its line end.
  void note(const Event& event);
  void countFailure(std::string_view side, std::string_view reason);
  // The drop, counted and kept, with its event: the event's text, the user
  // and the address, from the drop's own fields.
  void noteRoverGone(RoverDrop drop, const Event& event);
  void accountSeen(const std::string& user, SystemClock::time_point at);
};

}  // namespace corvanel
