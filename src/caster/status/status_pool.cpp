/*
 * Describes nearest-base pools as HTML: poolText for the mountpoint, poolRoverText for one of its
 * rovers. Names are escaped here and the result holds span tags, so the caller must not escape it
 * again.
 */
#include "caster/status/status_render.h"

namespace corvanel {

std::string poolText(const PoolView& pool) {
  std::string text = "nearest base of ";
  bool first = true;
  for (const PoolMemberView& member : pool.members) {
    if (!first) text += ", ";
    first = false;
    text += "<span class=\"" + std::string(member.live ? "ok" : "bad") + "\">" +
            htmlEscape(member.name) + "</span>";
    if (member.placed)
      text += " (" + fixed(member.latitude, 5) + ", " + fixed(member.longitude, 5) + ")";
    if (member.servedRovers > 0) text += " serving " + std::to_string(member.servedRovers);
  }
  // first is still true only when the loop saw no member.
  if (first) text += "<span class=\"none\">no member yet</span>";
  return text + "; " + std::to_string(pool.switches) + " switches";
}

std::string poolRoverText(const PoolRoverView& rover) {
  // Tested before servedBy, so that a rover out of range is told apart from one that has no base
  // yet.
  if (rover.tooFar)
    return "<span class=\"bad\">nothing: " +
           (rover.distanceKm ? fixed(*rover.distanceKm, 1) + " km" : std::string("too far")) +
           " from the nearest live base, beyond max_km</span>";
  if (rover.servedBy.empty()) return "<span class=\"none\">no base yet</span>";
  std::string text = "base " + htmlEscape(rover.servedBy);
  if (rover.byDefault) text += ", by default (no position yet)";
  if (rover.distanceKm) text += ", " + fixed(*rover.distanceKm, 1) + " km";
  return text + ", " + std::to_string(rover.switches) + " switches";
}

}  // namespace corvanel
