/*
 * Fills the status page's record of peers: shortened texts, a ten-second byte rate, and short
 * histories of events and drops. Both noteRoverGone and the Event form of note end in the text
 * form of note, which keeps the event list to its limit.
 */
#include "caster/observation.h"

#include "protocol/parsed_request.h"

namespace corvanel {
namespace {

// A peer's texts are kept to this many bytes: enough for any real agent or
// mountpoint, and a page of them stays small.
constexpr std::size_t kTextKept = 96;

}  // namespace

std::string keptPeerText(std::string_view text) {
  // Cuts by bytes, so a multibyte character may be split at the end; shorter texts are kept whole.
  return std::string(text.substr(0, kTextKept));
}

PeerFacts peerFacts(const ParsedRequest& request, const std::string& address, bool ntrip2) {
  PeerFacts facts;
  facts.address = address;
  if (request.credentials) facts.user = keptPeerText(request.credentials->user);
  facts.agent = keptPeerText(agentOf(request, true));
  facts.ntrip2 = ntrip2;
  facts.since = SystemClock::now();
  return facts;
}

// Empties the slots of the seconds passed since the last add. From second 100 to 103, slots 1, 2
// and 3 are zeroed; after a gap of ten or more, the whole ring is, in ten steps.
void ByteRate::advance(std::int64_t second) {
  if (second <= second_) return;
  std::int64_t gap = second - second_;
  for (std::int64_t s = 1; s <= gap && s <= static_cast<std::int64_t>(kSlots); ++s)
    slots_[static_cast<std::size_t>((second_ + s) % static_cast<std::int64_t>(kSlots))] = 0;
  second_ = second;
}

void ByteRate::add(std::uint64_t bytes, Clock::time_point now) {
  advance(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  slots_[static_cast<std::size_t>(second_ % static_cast<std::int64_t>(kSlots))] += bytes;
}

double ByteRate::perSecond(Clock::time_point now) const {
  std::int64_t second =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Slots older than ten seconds from now count nothing.
  std::uint64_t total = 0;
  for (std::int64_t s = second - static_cast<std::int64_t>(kSlots) + 1; s <= second; ++s) {
    // Skips seconds whose slot still holds older bytes, as nothing is advanced here. After a last
    // add at 100, a call at 104 looks at 95 to 104 and counts 95 to 100, since slot 1 still
    // belongs to 91, not 101.
    if (s > second_ || s <= second_ - static_cast<std::int64_t>(kSlots)) continue;
    total += slots_[static_cast<std::size_t>(s % static_cast<std::int64_t>(kSlots))];
  }
  // Divides by all ten slots even when the stream is younger, so the rate climbs over its first
  // seconds.
  return static_cast<double>(total) / static_cast<double>(kSlots);
}

void Observations::note(std::string text) {
  if (events.size() == kEventsKept) events.pop_front();
  events.push_back(PageEvent{SystemClock::now(), std::move(text)});
}

void Observations::note(const Event& event) { note(plainText(event)); }

void Observations::noteRoverGone(RoverDrop drop, const Event& event) {
  ++dropsByReason[drop.reason];
  accountSeen(drop.user, drop.at);
  // Built before the drop is moved into the list, which leaves its strings unspecified.
  std::string text = plainText(event) + ": user " + drop.user + " from " + drop.address;
  if (drops.size() == kDropsKept) drops.pop_front();
  drops.push_back(std::move(drop));
  note(std::move(text));
}

void Observations::accountSeen(const std::string& user, SystemClock::time_point at) {
  // Rovers without a user name would otherwise all share one nameless account.
  if (user.empty()) return;
  accountsSeen[user] = at;
}

void Observations::countFailure(std::string_view side, std::string_view reason) {
  ++failedLogins[{std::string(side), std::string(reason)}];
}

std::string peerDescription(const PeerFacts& peer, const std::string& mountpoint) {
  std::string text = " from " + peer.address + ", mountpoint " + mountpoint;
  if (!peer.user.empty()) text += ", user " + peer.user;
  if (!peer.agent.empty()) text += ", agent " + peer.agent;
  text += peer.ntrip2 ? ", NTRIP 2.0" : ", NTRIP 1.0";
  return peer.tls ? text + " over TLS" : text;
}

}  // namespace corvanel
