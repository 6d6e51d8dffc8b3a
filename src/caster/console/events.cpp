/*
 * Holds what is fixed about each event kind in one constant table: its name, its level, which of
 * the two logs writes it and any replacement wording. The query functions read a row by using the
 * enum's value as the index, so they depend on the compile-time checks of row order and row count.
 * The text functions work on a single event: one only trims its text, the other makes the
 * operator's single line of it.
 */
#include "caster/console/events.h"

#include <algorithm>
#include <iterator>

namespace corvanel {
namespace {

struct KindFacts {
  EventKind kind;
  std::string_view name;
  LogLevel level;
  bool classic;    // the classic console writes it
  // The underscore is needed because operator is a C++ keyword.
  bool operator_;  // the operator's log writes it as a line
  // The operator's wording, where the classic one is a typo or says
  // more than the operator needs; empty: the classic text.
  std::string_view plain;
};

using L = LogLevel;
using K = EventKind;

// One row per kind, in the enum's order (checked below).
constexpr KindFacts kKinds[] = {
    {K::banner, "banner", L::info, true, true, {}},
    {K::startFailed, "startFailed", L::error, true, true, {}},
    {K::bindFailed, "bindFailed", L::error, true, true, {}},
    {K::handleShown, "handleShown", L::info, true, false, {}},
    {K::stopped, "stopped", L::info, true, true, {}},
    {K::acceptFailed, "acceptFailed", L::error, true, true, {}},
    {K::sourceConnected, "sourceConnected", L::info, true, true, "sources connected"},
    {K::roverConnected, "roverConnected", L::info, true, true, "clients connected"},
    {K::received, "received", L::info, true, false, {}},
    {K::requestRefused, "requestRefused", L::warning, true, true, {}},
    {K::loginClosed, "loginClosed", L::info, true, true, {}},
    {K::loginFailed, "loginFailed", L::warning, true, true, {}},
    {K::loginTurnedAway, "loginTurnedAway", L::info, true, true, {}},
    {K::tooManyLogins, "tooManyLogins", L::warning, true, true, {}},
    {K::waitingForSource, "waitingForSource", L::info, true, true, "waiting for a source"},
    {K::waitingForRover, "waitingForRover", L::info, true, true, "waiting for a rover"},
    {K::sourceLoggedIn, "sourceLoggedIn", L::info, true, true, {}},
    {K::sourceWaiting, "sourceWaiting", L::info, true, true, {}},
    {K::sourceDropped, "sourceDropped", L::warning, true, true, {}},
    {K::sourceReplaced, "sourceReplaced", L::warning, true, true, {}},
    {K::roverLoggedIn, "roverLoggedIn", L::info, true, true, {}},
    {K::roverRefused, "roverRefused", L::info, true, true, {}},
    {K::roverGone, "roverGone", L::info, true, true, {}},
    {K::roverLost, "roverLost", L::warning, true, true, {}},
    {K::roverServed, "roverServed", L::info, true, true, {}},
    {K::roverSwitched, "roverSwitched", L::info, true, true, {}},
    {K::fannedOut, "fannedOut", L::info, true, false, {}},
    {K::mountMinute, "mountMinute", L::info, false, true, {}},
    {K::mountChanged, "mountChanged", L::info, true, true, {}},
    {K::relayInfo, "relayInfo", L::info, true, true, {}},
    {K::relayFailed, "relayFailed", L::warning, true, true, {}},
    {K::derivedFrameDropped, "derivedFrameDropped", L::warning, true, true, {}},
    {K::recordingInfo, "recordingInfo", L::info, true, true, {}},
    {K::recordingFault, "recordingFault", L::warning, true, true, {}},
    {K::reloaded, "reloaded", L::info, true, true, {}},
    {K::notReloaded, "notReloaded", L::warning, true, true, {}},
    {K::usageFault, "usageFault", L::warning, true, true, {}},
    {K::statusLoginFailed, "statusLoginFailed", L::warning, false, true, {}},
};

// Row i must hold the kind whose value is i, since factsOf indexes by that value. With two rows
// swapped, each of the two kinds would get the other's level and wording, so the build stops
// instead.
constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(inEnumOrder(), "kKinds has one row per kind, in the enum's order");
// The order check sees only the rows that exist, so rows missing at the end need this count. It
// runs up to statusLoginFailed: a kind added behind that one must take its place here, or factsOf
// would read past the table.
static_assert(std::size(kKinds) ==
                  static_cast<std::size_t>(EventKind::statusLoginFailed) + 1,
              "every kind has its row");

// There is no range check: the kind must be one of the enumerators, not a number cast from
// elsewhere.
const KindFacts& factsOf(EventKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

std::string_view withoutLineEnds(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

// The list is filled from kKinds on the first call and kept for the rest of the run, so the
// returned reference stays valid.
const std::vector<EventKind>& allEventKinds() {
  static const std::vector<EventKind> kinds = [] {
    std::vector<EventKind> all;
    for (const KindFacts& facts : kKinds) all.push_back(facts.kind);
    return all;
  }();
  return kinds;
}

LogLevel levelOf(EventKind kind) { return factsOf(kind).level; }
std::string_view nameOf(EventKind kind) { return factsOf(kind).name; }
bool operatorWrites(EventKind kind) { return factsOf(kind).operator_; }
bool classicWrites(EventKind kind) { return factsOf(kind).classic; }

// Console::reportToOperator asks this only for events without an address; one with an address has
// already gone to writeFrom.
bool summedPerMountpoint(EventKind kind) {
  return kind == EventKind::sourceLoggedIn || kind == EventKind::sourceDropped;
}

std::string plainText(const Event& event) {
  return std::string(withoutLineEnds(event.text));
}

// A wording from the table replaces the whole text, so whatever else the event's text says does
// not reach the operator for those kinds.
std::string operatorTextOf(const Event& event) {
  if (!factsOf(event.kind).plain.empty()) return std::string(factsOf(event.kind).plain);
  // Trailing line ends go before the replacing below, which would turn them into trailing spaces:
  // "a\nb\r\n" becomes "a b".
  std::string plain(withoutLineEnds(event.text));
  // One event, one line.
  std::replace(plain.begin(), plain.end(), '\n', ' ');
  std::replace(plain.begin(), plain.end(), '\r', ' ');
  return plain;
}

}  // namespace corvanel
