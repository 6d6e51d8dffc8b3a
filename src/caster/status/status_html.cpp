#include "caster/status/status_render.h"

#include "protocol/rtcm.h"

namespace corvanel {
namespace {

// Seconds the page waits before it loads itself again.
constexpr int kRefreshSeconds = 5;

const char* const kStyle =
    "body{font-family:system-ui,sans-serif;margin:0.8em;color:#222;background:#fafafa}"
    "h1{font-size:1.3em;margin:0 0 .3em}h2{font-size:1.1em;margin:1.2em 0 .3em}"
    "table{border-collapse:collapse;margin-bottom:.5em;max-width:100%}"
    "th,td{border:1px solid #ccc;padding:.2em .5em;text-align:left;vertical-align:top;"
    "word-break:break-word}"
    "th{background:#eee;font-weight:600;white-space:nowrap}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".none{color:#777;font-style:italic}.bad{color:#b00}.ok{color:#070}";

// A table of name and value rows.
class Rows {
 public:
  Rows& row(std::string_view name, const std::string& valueHtml) {
    out_ += "<tr><th>" + std::string(name) + "</th><td>" + valueHtml + "</td></tr>";
    return *this;
  }
  Rows& text(std::string_view name, std::string_view value) {
    return row(name, value.empty() ? "<span class=\"none\">none</span>" : htmlEscape(value));
  }
  std::string done() const { return "<table>" + out_ + "</table>"; }

 private:
  std::string out_;
};

std::string cell(const std::string& html, bool number = false) {
  return number ? "<td class=\"n\">" + html + "</td>" : "<td>" + html + "</td>";
}

std::string header(std::initializer_list<const char*> names) {
  std::string out = "<tr>";
  for (const char* name : names) out += "<th>" + std::string(name) + "</th>";
  return out + "</tr>";
}

std::string seconds(double value) { return fixed(value, 1) + " s"; }

// A measured interval with the digits it needs: 0.05 s is not 0.1 s.
std::string interval(double value) {
  return fixed(value, value < 1 ? 3 : value < 10 ? 2 : 1) + " s";
}

std::string noneText(std::string_view text) {
  return "<p class=\"none\">" + std::string(text) + "</p>";
}

std::string degreesText(double latitude, double longitude) {
  return fixed(latitude, 7) + "&deg;, " + fixed(longitude, 7) + "&deg;";
}

std::string casterSection(const StatusView& view) {
  std::string limits;
  for (const auto& [name, value] : view.limits) {
    if (!limits.empty()) limits += ", ";
    limits += htmlEscape(name) + " " + std::to_string(value);
  }
  std::string ports = "source " + std::to_string(view.sourcePort) + ", rovers " +
                      std::to_string(view.clientPort) + ", status " +
                      std::to_string(view.statusPort);
  return "<h2>Caster</h2>" + Rows()
                                 .text("Version", view.version)
                                 .text("Started", view.started)
                                 .row("Uptime", seconds(view.uptimeSeconds))
                                 .row("Ports", ports)
                                 .row("Limits", limits)
                                 .done();
}

// Source logins held while the current source is live: they are not lost,
// they take over once it goes quiet.
std::string waitingSection(const StatusView& view) {
  if (view.waitingSources.empty()) return std::string();
  std::string out = "<h2>Waiting sources (" + std::to_string(view.waitingSources.size()) +
                    ")</h2><table>" + header({"Address", "State", "Waiting"});
  for (const WaitingSourceView& waiting : view.waitingSources) {
    out += "<tr>" + cell(htmlEscape(waiting.address)) +
           cell("waiting: the current source is live") +
           cell(seconds(waiting.waitedSeconds), true) + "</tr>";
  }
  return out + "</table>";
}

std::string sourceSection(const StatusView& view) {
  const SourceView& source = view.source;
  std::string out = "<h2>Source</h2>";
  if (!source.connected) return out + noneText("No source is logged in.") + waitingSection(view);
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
      out += "<tr>" + cell(std::to_string(type.type)) + cell(std::to_string(type.frames), true) +
             cell(type.intervalSeconds ? interval(*type.intervalSeconds) : "", true) + "</tr>";
    }
    out += "</table>";
  }
  out += waitingSection(view);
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
  if (!rover.gga) {
    rows.row("GGA", "<span class=\"none\">none yet</span>");
  } else {
    const GgaView& gga = *rover.gga;
    rows.row("Fix", htmlEscape(fixQualityName(gga.fixQuality)) + " (" +
                        std::to_string(gga.fixQuality) + "), " +
                        std::to_string(gga.satellites) + " satellites");
    if (gga.hasPosition) {
      rows.row("Position", degreesText(gga.latitude, gga.longitude))
          .row("Height", fixed(gga.height, 3) + " m (ellipsoid)");
    }
    rows.row("Last GGA", seconds(gga.ageSeconds) + " ago");
  }
  rows.row("Baseline", rover.baselineKm ? fixed(*rover.baselineKm, 3) + " km"
                                        : "<span class=\"none\">unknown</span>");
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

std::string dropsSection(const StatusView& view) {
  std::string out = "<h2>Recent rover drops (UTC, newest first)</h2>";
  if (view.drops.empty()) return out + noneText("None.");
  out += "<table>" + header({"Time", "User", "Address", "Mountpoint", "Reason"});
  for (auto it = view.drops.rbegin(); it != view.drops.rend(); ++it) {
    out += "<tr>" + cell(htmlEscape(it->time)) + cell(htmlEscape(it->user)) +
           cell(htmlEscape(it->address)) + cell(htmlEscape(it->mountpoint)) +
           cell(htmlEscape(it->reason)) + "</tr>";
  }
  return out + "</table>";
}

std::string accountsSection(const StatusView& view) {
  if (view.accounts.empty()) return std::string();
  std::string out = "<h2>Accounts</h2><table>" + header({"User", "Rovers", "Last seen"});
  for (const AccountView& account : view.accounts) {
    std::string seen = account.connections > 0 ? std::string("<span class=\"ok\">now</span>")
                       : account.lastSeen.empty()
                           ? std::string("<span class=\"none\">not since the start</span>")
                           : htmlEscape(account.lastSeen);
    out += "<tr>" + cell(htmlEscape(account.user)) +
           cell(std::to_string(account.connections), true) + cell(seen) + "</tr>";
  }
  return out + "</table>";
}

std::string failuresSection(const StatusView& view) {
  std::string out = "<h2>Failed logins</h2>";
  if (view.failedLogins.empty()) return out + "<p class=\"none\">None.</p>";
  out += "<table>" + header({"Side", "Reason", "Count"});
  for (const FailedLoginView& failed : view.failedLogins) {
    out += "<tr>" + cell(htmlEscape(failed.side)) + cell(htmlEscape(failed.reason)) +
           cell(std::to_string(failed.count), true) + "</tr>";
  }
  return out + "</table>";
}

std::string eventsSection(const StatusView& view) {
  std::string out = "<h2>Events (UTC, newest first)</h2>";
  if (view.events.empty()) return out + "<p class=\"none\">None.</p>";
  out += "<table>" + header({"Time", "Event"});
  for (auto it = view.events.rbegin(); it != view.events.rend(); ++it)
    out += "<tr>" + cell(htmlEscape(it->time)) + cell(htmlEscape(it->text)) + "</tr>";
  return out + "</table>";
}

}  // namespace

std::string renderHtml(const StatusView& view) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<meta http-equiv=\"refresh\" content=\"" +
         std::to_string(kRefreshSeconds) +
         "\"><title>Corvanel status</title><style>" + kStyle +
         "</style></head><body><h1>Corvanel " + htmlEscape(view.version) + "</h1>" +
         casterSection(view) + sourceSection(view) + roversSection(view) +
         dropsSection(view) + accountsSection(view) + failuresSection(view) +
         eventsSection(view) + "</body></html>\n";
}

}  // namespace corvanel
