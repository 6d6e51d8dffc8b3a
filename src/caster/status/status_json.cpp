/*
 * Turns a StatusView into the status JSON: one object followed by a newline. renderJson is the
 * entry point. The helpers each take one view and return a finished JSON value as a string, and
 * array joins such values. Nested parts are therefore rendered first and then handed to their
 * parent through Object::raw, so the text grows from the inside out. Nothing is kept between
 * calls. Some missing values are written as null while others leave their member out altogether,
 * so a reader has to expect both.
 */
#include "caster/status/status_render.h"

namespace corvanel {
namespace {

// Builds one JSON object, its members in the order they are added.
class Object {
 public:
  // Name and value both go through jsonString, so callers pass plain text. A value that is already
  // JSON belongs in raw, or it would be quoted as a string.
  Object& text(std::string_view name, std::string_view value) {
    return raw(name, jsonString(value));
  }
  // Callers widen smaller unsigned fields with std::uint64_t{...}, whose braces refuse a narrowing
  // conversion at compile time.
  Object& number(std::string_view name, std::uint64_t value) {
    return raw(name, std::to_string(value));
  }
  // The digits argument is what picks this overload. A double passed without it would convert to
  // std::uint64_t and lose its fraction, 12.7 becoming 12.
  Object& number(std::string_view name, double value, int digits) {
    return raw(name, fixed(value, digits));
  }
  // An empty optional keeps its member with the value null, so a reader can tell "not known" from
  // a real 0.
  Object& optionalNumber(std::string_view name, const std::optional<double>& value,
                         int digits) {
    return raw(name, value ? fixed(*value, digits) : "null");
  }
  Object& boolean(std::string_view name, bool value) {
    return raw(name, value ? "true" : "false");
  }
  // The other adders all end here. json has to be a complete JSON value, since it is appended
  // unchecked, and a name added twice would appear twice. Returning *this allows chains on a
  // temporary Object(), which lives until the end of the full expression, after done() has copied
  // the text out.
  Object& raw(std::string_view name, const std::string& json) {
    // A size of 1 means that only the opening brace is there, so the first member gets no comma
    // and each later one does.
    out_ += out_.size() == 1 ? "" : ",";
    out_ += jsonString(name) + ":" + json;
    return *this;
  }
  // The brace is added to a copy and out_ stays open. An Object without members gives {}.
  std::string done() const { return out_ + "}"; }

 private:
  std::string out_ = "{";
};

// render has to return one finished JSON value per item. Items keep the container's order, and an
// empty container gives [].
template <typename Items, typename Render>
std::string array(const Items& items, Render render) {
  std::string out = "[";
  for (const auto& item : items) {
    // The same test as in Object::raw: before the first item the text is just the bracket.
    if (out.size() > 1) out += ",";
    out += render(item);
  }
  return out + "]";
}

// Eight decimals of a degree of latitude are about 1.1 mm on the ground, so the angles are not
// coarser than a millimetre or so.
std::string stationJson(const StationView& station) {
  return Object()
      .number("id", std::uint64_t{station.id})
      .number("message", std::uint64_t{station.message})
      .number("ecef_x", station.x, 4)
      .number("ecef_y", station.y, 4)
      .number("ecef_z", station.z, 4)
      .number("latitude", station.latitude, 8)
      .number("longitude", station.longitude, 8)
      .number("height", station.height, 3)
      .number("antenna_height", station.antennaHeight, 4)
      .done();
}

// Without a connection the result is just {"connected":false}, so a reader has to test that member
// before it looks for the others.
std::string sourceJson(const SourceView& source) {
  Object object;
  object.boolean("connected", source.connected);
  if (!source.connected) return object.done();
  // A type whose interval is not known keeps its entry, with interval_seconds null.
  std::string types = array(source.types, [](const RtcmTypeView& type) {
    return Object()
        .number("type", std::uint64_t{type.type})
        .number("frames", type.frames)
        .optionalNumber("interval_seconds", type.intervalSeconds, 3)
        .done();
  });
  // station stays in the object as null when the view has none, unlike the members that are
  // missing when the source is not connected.
  return object.text("address", source.address)
      .text("mountpoint", source.mountpoint)
      .text("ntrip_version", source.ntripVersion)
      .boolean("tls", source.tls)
      .text("agent", source.agent)
      .text("since", source.since)
      .number("bytes", source.bytes)
      .number("bytes_per_second", source.bytesPerSecond, 1)
      .number("last_byte_age_seconds", source.lastByteAgeSeconds, 3)
      .number("rtcm_frames", source.frames)
      .number("rtcm_crc_errors", source.crcErrors)
      .number("bytes_outside_frames", source.bytesOutsideFrames)
      .boolean("rtcm_scan_paused", source.rtcmResting)
      .number("bytes_not_scanned", source.bytesNotScanned)
      .raw("rtcm_types", types)
      .raw("station", source.station ? stationJson(*source.station) : "null")
      .done();
}

std::string ggaJson(const GgaView& gga) {
  Object object;
  // Negative values become 0 before the cast, because -1 converted to std::uint64_t would print as
  // 18446744073709551615. fixQualityName still gets the value unclamped.
  object.number("fix_quality", std::uint64_t(gga.fixQuality < 0 ? 0 : gga.fixQuality))
      .text("fix", fixQualityName(gga.fixQuality))
      .number("satellites", std::uint64_t(gga.satellites < 0 ? 0 : gga.satellites));
  // none makes both branches of each conditional below a std::optional<double>, so a GGA without a
  // position prints null for all three coordinates, whatever the view's fields hold.
  std::optional<double> none;
  object.optionalNumber("latitude", gga.hasPosition ? gga.latitude : none, 8)
      .optionalNumber("longitude", gga.hasPosition ? gga.longitude : none, 8)
      .optionalNumber("height", gga.hasPosition ? gga.height : none, 3)
      .number("age_seconds", gga.ageSeconds, 3);
  return object.done();
}

// An empty servedBy is printed as null and not as an empty name. too_far and by_default are
// written in either case.
std::string poolRoverJson(const PoolRoverView& pool) {
  return Object()
      .raw("served_by", pool.servedBy.empty() ? "null" : jsonString(pool.servedBy))
      .optionalNumber("distance_km", pool.distanceKm, 3)
      .boolean("by_default", pool.byDefault)
      .boolean("too_far", pool.tooFar)
      .number("switches", pool.switches)
      .done();
}

// A member that is not placed keeps its entry, with null for both coordinates. The switches at the
// end are those of the whole pool, not of one member.
std::string poolJson(const PoolView& pool) {
  const std::string members = array(pool.members, [](const PoolMemberView& member) {
    const std::optional<double> none;
    return Object()
        .text("name", member.name)
        .boolean("live", member.live)
        .optionalNumber("latitude", member.placed ? member.latitude : none, 8)
        .optionalNumber("longitude", member.placed ? member.longitude : none, 8)
        .number("served_rovers", std::uint64_t{member.servedRovers})
        .done();
  });
  return Object().raw("members", members).number("switches", pool.switches).done();
}

// gga and baseline_km are there for every rover, as null when the view has none, while pool is a
// member only some rovers have.
std::string roverJson(const RoverView& rover) {
  Object object;
  object
      .text("address", rover.address)
      .text("user", rover.user)
      .text("mountpoint", rover.mountpoint)
      .text("agent", rover.agent)
      .text("ntrip_version", rover.ntripVersion)
      .boolean("tls", rover.tls)
      .text("since", rover.since)
      .number("bytes_sent", rover.bytesSent)
      .number("queue_bytes", rover.queueBytes)
      .raw("gga", rover.gga ? ggaJson(*rover.gga) : "null")
      .number("gga_sentences", rover.ggaSentences)
      .number("nmea_checksum_errors", rover.nmeaChecksumErrors)
      .number("nmea_malformed", rover.nmeaMalformed)
      .optionalNumber("baseline_km", rover.baselineKm, 3);
  // Only a nearest-base mountpoint's rovers have one, as only a relayed
  // mountpoint has "relay".
  if (rover.pool) object.raw("pool", poolRoverJson(*rover.pool));
  return object.done();
}

// last_error depends on lastError alone: it is null when that text is empty, whatever failing
// says.
std::string recordingJson(const RecordingView& recording) {
  return Object()
      .text("mountpoint", recording.mountpoint)
      .text("file", recording.currentFile)
      .number("bytes_written", recording.bytesWritten)
      .number("bytes_lost", recording.bytesLost)
      .boolean("failing", recording.failing)
      .raw("last_error",
           recording.lastError.empty() ? "null" : jsonString(recording.lastError))
      .done();
}

// Declared mountpoints only: without a sources file "source" tells it all.
std::string mountsJson(const StatusView& view) {
  // The members of each entry vary with the kind of mountpoint. name, live, rovers, source_logins
  // and source are always there.
  return array(view.mounts, [](const MountView& mount) {
    Object object;
    object.text("name", mount.name)
        .boolean("live", mount.source.connected)
        .number("rovers", std::uint64_t{mount.rovers})
        .number("source_logins", mount.sourceLogins);
    // Both down members exist only while no base is connected. The source member of the same entry
    // is then {"connected":false}.
    if (!mount.source.connected)
      object.text("down_since", mount.downSince)
          .number("down_seconds", mount.downSeconds, 0);
    if (const std::optional<RelayView>& relay = mount.relay) {
      Object upstream;
      upstream.text("upstream", relay->upstream)
          .text("state", relay->state)
          .boolean("on_demand", relay->onDemand)
          .number("bytes", relay->bytes)
          .number("reconnects", relay->reconnects);
      // Each of these three is left out while its text is empty, so a reader cannot count on
      // finding retry_at or last_failure.
      if (!relay->since.empty()) upstream.text("streaming_since", relay->since);
      if (!relay->until.empty()) upstream.text("retry_at", relay->until);
      if (!relay->why.empty()) upstream.text("last_failure", relay->why);
      object.raw("relay", upstream.done());
    }
    // The two error counts stay apart here, while the metrics give only their sum.
    if (const std::optional<DerivedView>& derived = mount.derived) {
      Object made;
      made.text("from", derived->from)
          .text("messages", derived->messages)
          .number("frames_taken", derived->framesTaken)
          .number("crc_errors", derived->crcErrors)
          .number("undecodable_frames", derived->undecodable);
      object.raw("derived", made.done());
    }
    if (mount.pool) object.raw("pool", poolJson(*mount.pool));
    // This is the same rendering as for the top-level source, so a change to sourceJson shows in
    // both places.
    return object.raw("source", sourceJson(mount.source)).done();
  });
}

}  // namespace

// The order of the calls on status is the order of the members in the output. caster is finished
// as a string before status starts, because raw takes only complete values.
std::string renderJson(const StatusView& view) {
  Object limits;
  // Names and values both come from the view, so a new limit shows up here without a change to
  // this function.
  for (const auto& [name, value] : view.limits)
    limits.raw(name, std::to_string(value));
  Object casterObject;
  casterObject.text("version", view.version)
      .text("started", view.started)
      .number("uptime_seconds", view.uptimeSeconds, 0)
      .number("source_port", std::uint64_t{view.sourcePort})
      .number("client_port", std::uint64_t{view.clientPort})
      .number("status_port", std::uint64_t{view.statusPort});
  // The TLS ports only while open, as their settings.
  if (view.tlsSourcePort != 0)
    casterObject.number("tls_source_port", std::uint64_t{view.tlsSourcePort});
  if (view.tlsClientPort != 0)
    casterObject.number("tls_client_port", std::uint64_t{view.tlsClientPort});
  // status_tls is either true or absent, so a reader has to take a missing member as false.
  if (view.statusTls) casterObject.boolean("status_tls", true);
  std::string caster =
      casterObject.raw("limits", limits.done())
          .raw("login_queue", Object()
                                  .number("waiting", std::uint64_t{view.loginQueue.waiting})
                                  .number("most_per_side", std::uint64_t{view.loginQueue.mostPerSide})
                                  .number("bytes_each", view.loginQueue.bytesEach)
                                  .done())
          .done();
  Object status;
  status.raw("caster", caster).raw("source", sourceJson(view.source));
  // Without declared mountpoints the member is missing, not an empty array.
  if (view.declaredMounts()) status.raw("mountpoints", mountsJson(view));
  status.raw("rovers", array(view.rovers, roverJson));
  // Only while record_dir is set, as the setting itself.
  if (view.recording) status.raw("recordings", array(view.recordings, recordingJson));
  // The lists from here on are written in any case, as [] when empty, unlike mountpoints and
  // recordings.
  return status.raw("waiting_sources", array(view.waitingSources,
                                           [](const WaitingSourceView& waiting) {
                                             Object object;
                                             object.text("address", waiting.address);
                                             // Only declared mountpoints have names.
                                             if (!waiting.mountpoint.empty())
                                               object.text("mountpoint", waiting.mountpoint);
                                             return object
                                                 .number("waited_seconds",
                                                         waiting.waitedSeconds, 1)
                                                 .done();
                                           }))
             .raw("rover_drops", array(view.drops,
                                       [](const DropView& drop) {
                                         // Each drop is listed singly. The metrics take their
                                         // counts from view.dropsByReason, not from this list.
                                         return Object()
                                             .text("time", drop.time)
                                             .text("user", drop.user)
                                             .text("address", drop.address)
                                             .text("mountpoint", drop.mountpoint)
                                             .text("reason", drop.reason)
                                             .done();
                                       }))
             .raw("accounts", array(view.accounts,
                                    [](const AccountView& account) {
                                      // An empty lastSeen or expires becomes null, where text()
                                      // would print an empty string.
                                      return Object()
                                          .text("user", account.user)
                                          .number("rovers", std::uint64_t{account.connections})
                                          .raw("last_seen", account.lastSeen.empty()
                                                                ? std::string("null")
                                                                : jsonString(account.lastSeen))
                                          .raw("expires", account.expires.empty()
                                                              ? std::string("null")
                                                              : jsonString(account.expires))
                                          .raw("disabled", account.disabled ? "true" : "false")
                                          .done();
                                    }))
             .raw("usage", array(view.usage,
                                 [](const UsageView& used) {
                                   // Each entry is printed as it stands, with nothing added up
                                   // over days or accounts.
                                   return Object()
                                       .text("day", used.day)
                                       .text("account", used.account)
                                       .number("bytes", used.bytes)
                                       .number("seconds", used.seconds)
                                       .done();
                                 }))
             .raw("failed_logins", array(view.failedLogins,
                                         [](const FailedLoginView& failed) {
                                           return Object()
                                               .text("side", failed.side)
                                               .text("reason", failed.reason)
                                               .number("count", failed.count)
                                               .done();
                                         }))
             .raw("events", array(view.events,
                                  [](const EventView& event) {
                                    return Object()
                                        .text("time", event.time)
                                        .text("text", event.text)
                                        .done();
                                  }))
             .done() +
         "\n";
}

}  // namespace corvanel
