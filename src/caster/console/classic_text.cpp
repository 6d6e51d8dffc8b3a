/*
 * Finds the event kind a classic console text stands for, from its words alone. The text is first
 * compared whole with a table of fixed lines, then searched for telltale words in a second table,
 * and counts as banner, plain information, when neither knows it. The level then follows from the
 * kind through levelOf.
 */
#include "caster/console/classic_text.h"

namespace corvanel {
namespace {

struct Wording {
  std::string_view words;
  EventKind kind;
};

constexpr Wording kExact[] = {
    {"waitting sources connected", EventKind::waitingForSource},
    {"waitting clients connected", EventKind::waitingForRover},
    {"sources connected OK, waitting sources login", EventKind::sourceConnected},
    {"clients connected OK, waitting clients login", EventKind::roverConnected},
    {"Bandwidth size : ", EventKind::fannedOut},
    {"revData size :", EventKind::received},
};

// In order: the first that a text holds decides.
constexpr Wording kMarks[] = {
    {"connection error", EventKind::roverLost},
    {"failed", EventKind::loginFailed},
    {"timeout", EventKind::requestRefused},
    {"too long", EventKind::requestRefused},
    {"too many", EventKind::tooManyLogins},
    {"Unauthorized", EventKind::requestRefused},
    {"malformed", EventKind::sourceDropped},
    {"quiet", EventKind::sourceReplaced},
    {"source disconnected", EventKind::sourceDropped},
    {"source sent the last chunk", EventKind::sourceDropped},
    {"out of descriptors", EventKind::tooManyLogins},
    {"on the TLS port", EventKind::requestRefused},
    {"on the plain port", EventKind::requestRefused},
    {"not reloaded", EventKind::notReloaded},
    {"bytes lost", EventKind::recordingFault},
    {"error", EventKind::startFailed},
};

}  // namespace

EventKind kindOfClassicLine(std::string_view text) {
  std::string_view bare = text;
  while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
    bare.remove_suffix(1);
  // Only the whole text counts here: "Bandwidth size : " is fannedOut, but "Bandwidth size : 120"
  // matches no row or mark and ends as banner.
  for (const Wording& exact : kExact) {
    if (bare == exact.words) return exact.kind;
  }
  // "login failed: timeout" holds two marks and becomes loginFailed, as "failed" stands higher.
  // The broad "error" must stay last, or it would claim "connection error" too.
  for (const Wording& mark : kMarks) {
    if (text.find(mark.words) != std::string_view::npos) return mark.kind;
  }
  return EventKind::banner;
}

LogLevel levelOfLine(std::string_view text) { return levelOf(kindOfClassicLine(text)); }

}  // namespace corvanel
