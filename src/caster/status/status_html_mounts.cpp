// The status page's mountpoint sections: a source, its RTCM messages and
// station, its rovers, and with declared mountpoints the overview row,
// the last hour's line and the sketch of rovers around the base.
#include <algorithm>
#include <cmath>

#include "caster/status/status_html_parts.h"
#include "protocol/gnss/rtcm.h"

namespace corvanel::html {
namespace {

// Rows::text escapes its value and shows "none" for an empty one, while Rows::row inserts its
// value as finished HTML. So strings that come from a client go through text, and row is given
// numbers, fixed markup or text already passed through htmlEscape. A new field has to keep to that
// split.
std::string roverRows(const RoverView& rover) {
  Rows rows;
  rows.text("Address", rover.address)
      .text("User", rover.user)
      .text("Mountpoint asked for", rover.mountpoint)
      .text("Agent", rover.agent)
      .text("NTRIP version", rover.ntripVersion + (rover.tls ? " over TLS" : ""))
      .text("Since", rover.since)
      .row("Bytes sent", std::to_string(rover.bytesSent))
      .row("Queue", std::to_string(rover.queueBytes) + " B");
  // The fix, position and age lines all read the GGA, so they exist only in the other branch; a
  // rover that has sent none gets one placeholder row instead.
  if (!rover.gga) {
    rows.row("GGA", "<span class=\"none\">none yet</span>");
  } else {
    const GgaView& gga = *rover.gga;
    rows.row("Fix", htmlEscape(fixQualityName(gga.fixQuality)) + " (" +
                        std::to_string(gga.fixQuality) + "), " +
                        std::to_string(gga.satellites) + " satellites");
    // A GGA can be present without a position. Its fix quality and satellite count are still shown
    // then, and only the two position rows are left out.
    if (gga.hasPosition) {
      rows.row("Position", degreesText(gga.latitude, gga.longitude))
          .row("Height", fixed(gga.height, 3) + " m (ellipsoid)");
    }
    rows.row("Last GGA", seconds(gga.ageSeconds) + " ago");
  }
  // The baseline is optional on its own account, not through the GGA above, so it is tested
  // separately before it is dereferenced.
  rows.row("Baseline", rover.baselineKm ? fixed(*rover.baselineKm, 3) + " km"
                                        : "<span class=\"none\">unknown</span>");
  if (rover.pool) rows.row("Served by", poolRoverText(*rover.pool));
  rows.row("NMEA", std::to_string(rover.ggaSentences) + " GGA, " +
                       std::to_string(rover.nmeaChecksumErrors) + " checksum errors, " +
                       std::to_string(rover.nmeaMalformed) + " malformed");
  return rows.done();
}

// One row a rover, for a fleet seen at a glance; the details follow.
std::string roverSummary(const StatusView& view) {
  std::string out = "<table class=\"summary\">" +
                    header({"User", "Address", "Mountpoint", "Since", "Bytes", "Fix",
                            "GGA age"});
  for (const RoverView& rover : view.rovers) {
    std::string fix = "<span class=\"none\">none yet</span>";
    // Stays empty for a rover without a GGA, which leaves a blank cell and keeps the columns in
    // line with the header.
    std::string age;
    if (rover.gga) {
      fix = htmlEscape(fixQualityName(rover.gga->fixQuality));
      age = seconds(rover.gga->ageSeconds);
    }
    out += "<tr>" + cell(htmlEscape(rover.user)) + cell(htmlEscape(rover.address)) +
           cell(htmlEscape(rover.mountpoint)) + cell(htmlEscape(rover.since)) +
           cell(std::to_string(rover.bytesSent), true) + cell(fix) + cell(age, true) +
           "</tr>";
  }
  return out + "</table>";
}

// The hour's bytes a minute as a small line, the highest minute at the top.
std::string sparkline(const std::vector<std::uint64_t>& minutes) {
  // The same size is written out as literals in the svg tag below. Change both together, or the
  // line no longer fills its box.
  constexpr double kWidth = 120, kHeight = 24;
  std::string out = "<svg class=\"spark\" width=\"120\" height=\"24\" viewBox=\"0 0 120 24\" "
                    "role=\"img\" aria-label=\"bytes a minute over the last hour\">";
  // A line needs two points, and the x step divides by size() - 1: one minute would divide by
  // zero. The empty svg is still returned, so the table cell keeps its size.
  if (minutes.size() < 2) return out + "</svg>";
  // Starting at 1 rather than 0 keeps the division below defined for an hour without any bytes,
  // which then draws as a flat line at the bottom.
  std::uint64_t most = 1;
  for (std::uint64_t bytes : minutes) most = std::max(most, bytes);
  std::string points;
  for (std::size_t i = 0; i < minutes.size(); ++i) {
    // Spreads the points evenly from edge to edge: three minutes land at x = 0, 60 and 120.
    const double x = kWidth * static_cast<double>(i) / static_cast<double>(minutes.size() - 1);
    // SVG's y grows downwards, so the value is subtracted. The highest minute gets 24 - 1 - 22 = 1
    // and an empty one 23, which leaves a unit at both edges so that the 1.5 wide stroke is not
    // cut off.
    const double y = kHeight - 1 - (kHeight - 2) * static_cast<double>(minutes[i]) /
                                       static_cast<double>(most);
    points += (i ? " " : "") + fixed(x, 1) + "," + fixed(y, 1);
  }
  return out + "<polyline fill=\"none\" stroke=\"#07c\" stroke-width=\"1.5\" points=\"" +
         points + "\"/></svg>";
}

// Where a relayed mountpoint's upstream link stands, never its
// credentials.
std::string relayText(const RelayView& relay) {
  // Returns HTML that the callers insert as it stands, so each text taken from the relay is
  // escaped here.
  std::string text = "upstream " + htmlEscape(relay.upstream) + ": ";
  // The state is matched by its wording. If the text that fills RelayView::state changes, these
  // comparisons have to change with it, or the state falls through to the plain branch and loses
  // its colour, its reason and its next try.
  if (relay.state == "streaming") {
    text += "<span class=\"ok\">streaming since " + htmlEscape(relay.since) + "</span>";
  } else if (relay.state == "backing off" || relay.state == "refused") {
    text += "<span class=\"bad\">" + htmlEscape(relay.state) +
            (relay.why.empty() ? "" : ": " + htmlEscape(relay.why)) + ", next try " +
            htmlEscape(relay.until) + "</span>";
  } else {
    // Any other state is shown as it is worded. The hint is added to an idle on-demand relay
    // alone, where having no connection is expected and not a failure.
    text += htmlEscape(relay.state) + (relay.onDemand && relay.state == "idle"
                                           ? " (connects when a rover asks)"
                                           : "");
  }
  return text + ", " + std::to_string(relay.bytes) + " bytes, " +
         std::to_string(relay.reconnects) + " reconnects";
}

// The order decides what is shown: a relay or a pool describes itself, whatever its source's
// connected flag says, and the live or down text is for a mountpoint that is neither. The result
// is HTML, used in the overview's State cell and again in the mountpoint's own section.
std::string stateText(const MountView& mount) {
  if (mount.relay) return relayText(*mount.relay);
  if (mount.pool) return poolText(*mount.pool);
  if (mount.source.connected) return "<span class=\"ok\">live</span>";
  return "<span class=\"bad\">down since " + htmlEscape(mount.downSince) + " (" +
         fixed(mount.downSeconds, 0) + " s)</span>";
}

// Where a rover is from the base: the initial bearing in radians from
// north, clockwise.
double bearingFrom(double latitude, double longitude, double toLatitude,
                   double toLongitude) {
  // Degrees to radians; the trigonometric functions below work in radians.
  constexpr double kRadians = 3.14159265358979323846 / 180;
  const double from = latitude * kRadians, to = toLatitude * kRadians;
  const double east = (toLongitude - longitude) * kRadians;
  // The first argument is the eastward part and the second the northward one, so north gives 0.
  // From 0, 0 to a point 1 degree east on the equator the second is 0 and the first positive,
  // which gives pi/2. Points to the west come out negative, which does no harm to a caller that
  // takes only the sine and cosine.
  return std::atan2(std::sin(east) * std::cos(to),
                    std::cos(from) * std::sin(to) - std::sin(from) * std::cos(to) * std::cos(east));
}

// The rovers around their base: rings at 1, 10 and 50 km on a logarithmic
// scale, each rover at its bearing and baseline from its last GGA.
std::string roverSketch(const MountView& mount, const StatusView& view) {
  // The centre and the drawing's size are also written as literals in the svg, circle and rect
  // tags, so moving the centre means changing those too.
  constexpr double kCentre = 110, kRadius = 100;
  // Adding 1 puts 0 km at the centre, where a bare logarithm would have no value. Dividing by
  // log10(51) puts 50 km at the full radius: 1 km gives 17.6, 10 km 61.0 and 50 km 100. Longer
  // baselines are held at the outer ring by the minimum, so no rover leaves the drawing.
  const auto radius = [](double km) {
    return kRadius * std::min(1.0, std::log10(1 + km) / std::log10(51.0));
  };
  std::string out = "<svg class=\"sketch\" width=\"220\" height=\"220\" viewBox=\"0 0 220 220\" "
                    "role=\"img\" aria-label=\"rovers around the base\">";
  for (double km : {1.0, 10.0, 50.0}) {
    const double r = radius(km);
    // The label sits just above the top of its ring: for 50 km at y = 110 - 100 - 2 = 8, still
    // inside the drawing.
    out += "<circle cx=\"110\" cy=\"110\" r=\"" + fixed(r, 1) +
           "\" fill=\"none\" stroke=\"#bbb\"/><text x=\"" + fixed(kCentre + 2, 1) +
           "\" y=\"" + fixed(kCentre - r - 2, 1) + "\" font-size=\"9\" fill=\"#777\">" +
           fixed(km, 0) + " km</text>";
  }
  out += "<rect class=\"base\" x=\"106\" y=\"106\" width=\"8\" height=\"8\" fill=\"#222\"/>";
  for (const RoverView& rover : view.rovers) {
    // A nearest-base pool's rovers show around the base that serves them.
    const bool served = rover.pool && rover.pool->servedBy == mount.name;
    // A rover is drawn if it takes this mountpoint's stream or a pool serves it from here. The
    // remaining tests guard the dereferences below: without a station position, a GGA with a
    // position and a baseline there is nothing to place it by.
    if ((rover.stream != mount.name && !served) || !mount.source.station || !rover.gga ||
        !rover.gga->hasPosition || !rover.baselineKm)
      continue;
    const StationView& base = *mount.source.station;
    const double bearing =
        bearingFrom(base.latitude, base.longitude, rover.gga->latitude, rover.gga->longitude);
    const double r = radius(*rover.baselineKm);
    // Sine moves right and cosine up, hence the minus for an axis that grows downwards. A rover 10
    // km due east lands at 171.0, 110.0.
    out += "<circle class=\"rover\" cx=\"" + fixed(kCentre + r * std::sin(bearing), 1) +
           "\" cy=\"" + fixed(kCentre - r * std::cos(bearing), 1) +
           "\" r=\"4\" fill=\"#07c\"><title>" + htmlEscape(rover.user) + " " +
           fixed(*rover.baselineKm, 3) + " km</title></circle>";
  }
  return out + "</svg>";
}

}  // namespace

// Source logins held while the current source is live: they are not lost,
// they take over once it goes quiet.
// The sources waiting to take over the mountpoint's stream (the unnamed
// one without a sources file).
std::string waitingSection(const StatusView& view, const std::string& mountpoint) {
  std::string rows;
  std::size_t count = 0;
  for (const WaitingSourceView& waiting : view.waitingSources) {
    if (waiting.mountpoint != mountpoint) continue;
    rows += "<tr>" + cell(htmlEscape(waiting.address)) +
            cell("waiting: the current source is live") +
            cell(seconds(waiting.waitedSeconds), true) + "</tr>";
    ++count;
  }
  // With nobody waiting the result is empty, without even a heading, so callers can append it
  // untested.
  if (count == 0) return std::string();
  return "<h2>Waiting sources (" + std::to_string(count) + ")</h2><table>" +
         header({"Address", "State", "Waiting"}) + rows + "</table>";
}

// waiting: the sources waiting to take this one's place, as HTML.
std::string sourceSection(const SourceView& source, const std::string& waiting) {
  std::string out = "<h2>Source</h2>";
  // The waiting sources are kept on this early return as well, so the section does not hide them
  // when no source is logged in.
  if (!source.connected) return out + noneText("No source is logged in.") + waiting;
  out += Rows()
             .text("Address", source.address)
             .text("Mountpoint", source.mountpoint)
             .text("NTRIP version", source.ntripVersion + (source.tls ? " over TLS" : ""))
             .text("Agent", source.agent)
             .text("Since", source.since)
             .row("Bytes", std::to_string(source.bytes))
             .row("Rate (10 s)", fixed(source.bytesPerSecond, 1) + " B/s")
             .row("Last byte", seconds(source.lastByteAgeSeconds) + " ago")
             .row("RTCM frames", std::to_string(source.frames))
             .row("CRC failures", "<span class=\"" +
                                      std::string(source.crcErrors ? "bad" : "ok") + "\">" +
                                      std::to_string(source.crcErrors) + "</span>")
             .row("Bytes outside frames", std::to_string(source.bytesOutsideFrames))
             .row("RTCM scan", source.rtcmResting
                                   ? "<span class=\"bad\">paused: no RTCM frame in the last " +
                                         std::to_string(RtcmScanner::kNotRtcmBytes / 1024) +
                                         " KiB</span>"
                                   : std::string("on"))
             .row("Bytes not scanned", std::to_string(source.bytesNotScanned))
             .done();
  out += "<h2>RTCM messages</h2>";
  if (source.types.empty()) {
    out += "<p class=\"none\">No RTCM 3 frame yet.</p>";
  } else {
    out += "<table>" + header({"Type", "Frames", "Every"});
    for (const RtcmTypeView& type : source.types) {
      // A type with no measured interval yet gets a blank cell. Otherwise the digits follow the
      // size: 0.05 shows as 0.050 s, 5 as 5.00 s and 10 as 10.0 s.
      out += "<tr>" + cell(std::to_string(type.type)) + cell(std::to_string(type.frames), true) +
             cell(type.intervalSeconds ? interval(*type.intervalSeconds) : "", true) + "</tr>";
    }
    out += "</table>";
  }
  // Added before the station part, because that part may return early and would drop it.
  out += waiting;
  out += "<h2>Station</h2>";
  if (!source.station) return out + "<p class=\"none\">No 1005 or 1006 yet.</p>";
  const StationView& station = *source.station;
  return out + Rows()
                   .row("Station ID", std::to_string(station.id))
                   .row("From", std::to_string(station.message))
                   .row("Position", degreesText(station.latitude, station.longitude))
                   .row("Height", fixed(station.height, 3) + " m (ellipsoid)")
                   .row("ECEF", fixed(station.x, 4) + ", " + fixed(station.y, 4) + ", " +
                                    fixed(station.z, 4) + " m")
                   .row("Antenna height", fixed(station.antennaHeight, 4) + " m")
                   .done();
}

// Reads view.source and the whole of view.rovers, without filtering by mountpoint; mountSections
// does that filtering for declared ones.
std::string roversSection(const StatusView& view) {
  std::string out = "<h2>Rovers (" + std::to_string(view.rovers.size()) + ")</h2>";
  // Rovers are taken only while there is a stream for them: until a source
  // logs in, those that connect wait, unanswered.
  if (!view.source.connected)
    out += "<p class=\"none\">Waiting for a source: rovers that connect now wait until "
           "one logs in.</p>";
  if (view.rovers.empty()) return out + noneText("No rover is logged in.");
  out += roverSummary(view);
  for (const RoverView& rover : view.rovers) out += roverRows(rover);
  return out;
}

std::string overviewSection(const StatusView& view) {
  std::string out = "<h2>Mountpoints</h2><table class=\"overview\">" +
                    header({"Mountpoint", "State", "Rovers", "Base logins", "Rate (10 s)",
                            "Last hour"});
  for (const MountView& mount : view.mounts) {
    // The link's target is the id that mountSections gives its section. Both build it as "mp-" and
    // the escaped name, and have to stay alike for the link to work.
    out += "<tr>" + cell("<a href=\"#mp-" + htmlEscape(mount.name) + "\">" +
                         htmlEscape(mount.name) + "</a>") +
           cell(stateText(mount)) + cell(std::to_string(mount.rovers), true) +
           cell(std::to_string(mount.sourceLogins), true) +
           cell(fixed(mount.source.bytesPerSecond, 1) + " B/s", true) +
           cell(sparkline(mount.minuteBytes)) + "</tr>";
  }
  return out + "</table>";
}

// Every rover on one table, above the mountpoints' own sections.
std::string allRoversSection(const StatusView& view) {
  std::string out = "<h2>Rovers (" + std::to_string(view.rovers.size()) + ")</h2>";
  if (view.rovers.empty()) return out + noneText("No rover is logged in.");
  return out + roverSummary(view);
}

std::string mountSections(const StatusView& view) {
  std::string out;
  for (const MountView& mount : view.mounts) {
    out += "<section id=\"mp-" + htmlEscape(mount.name) + "\"><h2>Mountpoint " +
           htmlEscape(mount.name) + "</h2><p>" + stateText(mount) + "</p>" +
           sourceSection(mount.source, waitingSection(view, mount.name)) +
           roverSketch(mount, view);
    // The rows are gathered first because the heading above them shows their count.
    std::string rovers;
    std::size_t count = 0;
    for (const RoverView& rover : view.rovers) {
      // Rovers are listed by their stream alone, while roverSketch also draws those a pool serves
      // from this base. The number of dots and the count in the heading can therefore differ.
      if (rover.stream != mount.name) continue;
      rovers += roverRows(rover);
      ++count;
    }
    out += "<h2>Rovers on " + htmlEscape(mount.name) + " (" + std::to_string(count) + ")</h2>" +
           (count ? rovers : "<p class=\"none\">No rover is logged in.</p>") + "</section>";
  }
  return out;
}

}  // namespace corvanel::html
