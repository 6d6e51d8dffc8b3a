/*
 * Writes a StatusView in the Prometheus text format. renderMetrics appends the families to one
 * Exposition in a fixed order, and mountMetrics adds its own to the same object when mountpoints
 * are declared. The format wants all samples of a family in one block after its HELP and TYPE
 * lines, which is why each family has its own loop over the mountpoints instead of one loop
 * printing everything about each. Rovers first pass through roverSeries, so that no label set
 * appears twice in a family.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "caster/status/status_render.h"

namespace corvanel {
namespace {

// Collects the text in call order and checks nothing: the caller starts a family before its
// samples and uses the same name for both. The help text is written as given, so it has to stay on
// a single line.
class Exposition {
 public:
  // Starts a metric family with its help and type lines.
  Exposition& family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP " + std::string(name) + " " + std::string(help) + "\n";
    out_ += "# TYPE " + std::string(name) + " " + std::string(type) + "\n";
    return *this;
  }
  // labels: already in the form name="escaped value",...
  Exposition& sample(std::string_view name, const std::string& value,
                     const std::string& labels = std::string()) {
    out_ += std::string(name);
    // Without labels the braces go too. Value 1 with the label mountpoint="A" gives
    // corvanel_source_up{mountpoint="A"} 1.
    if (!labels.empty()) out_ += "{" + labels + "}";
    out_ += " " + value + "\n";
    return *this;
  }
  std::string done() const { return out_; }

 private:
  std::string out_;
};

// Only the value goes through labelValue. The name is written as it is, so it has to be a valid
// label name. Callers join several pairs with a comma.
std::string label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + labelValue(value) + "\"";
}

// A rover's series are those of its account and the mountpoint it asked
// for, not of its connection: a device that reconnects all day keeps its
// series. Rovers sharing both are summed.
struct RoverSeries {
  std::uint64_t bytesSent = 0;
  std::uint64_t queueBytes = 0;
  // The number of rovers summed into this series, at least 1 once roverSeries has filled it.
  std::uint64_t connections = 0;
  std::optional<double> baselineKm;  // of its latest login that has one
};

// The key is the finished label text, ready to be passed to sample. The map sorts by it, so the
// order of the series does not depend on the order of the logins.
std::map<std::string, RoverSeries> roverSeries(const std::vector<RoverView>& rovers) {
  std::map<std::string, RoverSeries> series;
  for (const RoverView& rover : rovers) {
    // The first rover with a given key creates a zeroed entry and later ones add to it. Two rovers
    // of one user on one mountpoint, with 100 and 250 bytes sent, give bytesSent 350 and
    // connections 2.
    RoverSeries& one =
        series[label("user", rover.user) + "," + label("mountpoint", rover.mountpoint)];
    one.bytesSent += rover.bytesSent;
    one.queueBytes += rover.queueBytes;
    ++one.connections;
    // Distances cannot be summed, so the last rover in list order that has one wins. A rover
    // without one leaves the value alone: 1.2 followed by an empty baseline stays 1.2.
    if (rover.baselineKm) one.baselineKm = rover.baselineKm;
  }
  return series;
}

// One series per declared mountpoint, so an alert can name the base.
void mountMetrics(Exposition& out, const StatusView& view) {
  // A mountpoint that is down keeps its series, at 0, so an alert has a value to test. The name is
  // the only label, so it has to be unique among the mounts.
  out.family("corvanel_source_up", "gauge",
             "1 while a base is logged in to the mountpoint, 0 while it is down.");
  for (const MountView& mount : view.mounts)
    out.sample("corvanel_source_up", mount.source.connected ? "1" : "0",
               label("mountpoint", mount.name));
  out.family("corvanel_mountpoint_bytes_total", "counter",
             "Stream bytes received from the mountpoint's current base.");
  // The count belongs to the current base, so it may fall when another one logs in. Prometheus
  // reads a falling counter as a reset.
  for (const MountView& mount : view.mounts)
    out.sample("corvanel_mountpoint_bytes_total", std::to_string(mount.source.bytes),
               label("mountpoint", mount.name));
  out.family("corvanel_mountpoint_bytes_per_second", "gauge",
             "The mountpoint's stream rate over the last 10 seconds.");
  for (const MountView& mount : view.mounts)
    out.sample("corvanel_mountpoint_bytes_per_second",
               fixed(mount.source.bytesPerSecond, 1), label("mountpoint", mount.name));
  out.family("corvanel_mountpoint_last_byte_age_seconds", "gauge",
             "Seconds since the mountpoint's live base last sent a byte.");
  // A mountpoint without a live base has no sample here, since there is no age to tell. Its other
  // series above are still written.
  for (const MountView& mount : view.mounts) {
    if (mount.source.connected)
      out.sample("corvanel_mountpoint_last_byte_age_seconds",
                 fixed(mount.source.lastByteAgeSeconds, 3), label("mountpoint", mount.name));
  }
  out.family("corvanel_mountpoint_rovers", "gauge", "Rovers on the mountpoint.");
  for (const MountView& mount : view.mounts)
    out.sample("corvanel_mountpoint_rovers", std::to_string(mount.rovers),
               label("mountpoint", mount.name));
  // The HELP and TYPE lines are written only if at least one mount is derived. The optional
  // returned by the lambda counts as true when it holds a value.
  if (std::any_of(view.mounts.begin(), view.mounts.end(),
                  [](const MountView& mount) { return mount.derived; })) {
    out.family("corvanel_derived_invalid_frames_total", "counter",
               "Frames a derived mountpoint left out of its source's stream: a failed CRC "
               "or a message that does not decode.");
    // Adds up two counts that the JSON shows apart: 3 CRC errors and 2 undecodable frames give 5.
    for (const MountView& mount : view.mounts)
      if (mount.derived)
        out.sample("corvanel_derived_invalid_frames_total",
                   std::to_string(mount.derived->crcErrors + mount.derived->undecodable),
                   label("mountpoint", mount.name));
  }
  // The same guard for nearest-base mountpoints. The count is the one the pool keeps, not a sum
  // over the rovers now connected.
  if (std::any_of(view.mounts.begin(), view.mounts.end(),
                  [](const MountView& mount) { return mount.pool; })) {
    out.family("corvanel_rover_switches_total", "counter",
               "Times a nearest-base mountpoint's rovers were moved to another base.");
    for (const MountView& mount : view.mounts)
      if (mount.pool)
        out.sample("corvanel_rover_switches_total", std::to_string(mount.pool->switches),
                   label("mountpoint", mount.name));
  }
  const bool relaying = std::any_of(view.mounts.begin(), view.mounts.end(),
                                    [](const MountView& mount) { return mount.relay; });
  // Only relay families follow, so returning here skips nothing else. A family for other
  // mountpoints has to go above this line.
  if (!relaying) return;
  out.family("corvanel_relay_state", "gauge",
             "1 for the state a relayed mountpoint's upstream link is in.");
  for (const MountView& mount : view.mounts) {
    if (!mount.relay) continue;
    // Each relay gives five series, one per state, and the matching one is 1: while it is
    // streaming, state="streaming" is 1 and the other four are 0. A state text that is not in this
    // list would give five zeros, so a new state has to be added here too.
    for (const char* state : {"idle", "connecting", "streaming", "backing off", "refused"})
      out.sample("corvanel_relay_state", mount.relay->state == state ? "1" : "0",
                 label("mountpoint", mount.name) + "," +
                     label("upstream", mount.relay->upstream) + "," + label("state", state));
  }
  out.family("corvanel_relay_bytes_total", "counter",
             "Stream bytes a relayed mountpoint received from its upstream.");
  for (const MountView& mount : view.mounts)
    if (mount.relay)
      out.sample("corvanel_relay_bytes_total", std::to_string(mount.relay->bytes),
                 label("mountpoint", mount.name));
  out.family("corvanel_relay_reconnects_total", "counter",
             "Connections a relayed mountpoint made again after its upstream failed.");
  for (const MountView& mount : view.mounts)
    if (mount.relay)
      out.sample("corvanel_relay_reconnects_total", std::to_string(mount.relay->reconnects),
                 label("mountpoint", mount.name));
}

}  // namespace

std::string renderMetrics(const StatusView& view) {
  const SourceView& source = view.source;
  Exposition out;
  out.family("corvanel_uptime_seconds", "gauge", "Seconds since the caster started.")
      .sample("corvanel_uptime_seconds", fixed(view.uptimeSeconds, 0));
  out.family("corvanel_source_connected", "gauge", "1 while a source is logged in.")
      .sample("corvanel_source_connected", source.connected ? "1" : "0");
  out.family("corvanel_source_bytes_total", "counter",
             "Stream bytes received from the current source.")
      .sample("corvanel_source_bytes_total", std::to_string(source.bytes));
  out.family("corvanel_source_bytes_per_second", "gauge",
             "The source's stream rate over the last 10 seconds.")
      .sample("corvanel_source_bytes_per_second", fixed(source.bytesPerSecond, 1));
  // Without a source the age is left out, HELP and TYPE lines included. The source families above
  // are written in any case.
  if (source.connected) {
    out.family("corvanel_source_last_byte_age_seconds", "gauge",
               "Seconds since the source last sent a byte.")
        .sample("corvanel_source_last_byte_age_seconds", fixed(source.lastByteAgeSeconds, 3));
  }
  // The corvanel_source families stay alongside these, so declaring mountpoints adds families and
  // removes none.
  if (view.declaredMounts()) mountMetrics(out, view);
  // Counts single logins, so it equals the sum of corvanel_rover_connections over all its series.
  out.family("corvanel_rovers_connected", "gauge", "Rovers logged in.")
      .sample("corvanel_rovers_connected", std::to_string(view.rovers.size()));
  // Worked out once for the four families below, so their numbers come from the same sums and
  // their label sets match.
  const std::map<std::string, RoverSeries> series = roverSeries(view.rovers);
  out.family("corvanel_rover_connections", "gauge",
             "Rovers logged in, by account and the mountpoint they asked for.");
  for (const auto& [labels, one] : series)
    out.sample("corvanel_rover_connections", std::to_string(one.connections), labels);
  out.family("corvanel_rover_bytes_total", "counter",
             "Bytes sent to the rovers logged in, by account and mountpoint; a "
             "reconnect starts it again.");
  for (const auto& [labels, one] : series)
    out.sample("corvanel_rover_bytes_total", std::to_string(one.bytesSent), labels);
  out.family("corvanel_rover_queue_bytes", "gauge",
             "Bytes the rovers have not taken yet, by account and mountpoint.");
  for (const auto& [labels, one] : series)
    out.sample("corvanel_rover_queue_bytes", std::to_string(one.queueBytes), labels);
  out.family("corvanel_rover_baseline_km", "gauge",
             "Distance from the rover's last GGA position to the base station.");
  // A series without a baseline is skipped, because 0 would read as a rover standing at the base.
  for (const auto& [labels, one] : series) {
    if (one.baselineKm)
      out.sample("corvanel_rover_baseline_km", fixed(*one.baselineKm, 3), labels);
  }
  // This tests the setting and not the list: with recording on and no entries, the three families
  // have their HELP and TYPE lines but no samples.
  if (view.recording) {
    out.family("corvanel_recording_bytes_written_total", "counter",
               "Stream bytes written to each mountpoint's recording.");
    for (const RecordingView& recording : view.recordings)
      out.sample("corvanel_recording_bytes_written_total",
                 std::to_string(recording.bytesWritten), label("mountpoint", recording.mountpoint));
    out.family("corvanel_recording_bytes_lost_total", "counter",
               "Stream bytes each mountpoint's recording lost to a slow, full or "
               "unwritable disk.");
    for (const RecordingView& recording : view.recordings)
      out.sample("corvanel_recording_bytes_lost_total", std::to_string(recording.bytesLost),
                 label("mountpoint", recording.mountpoint));
    out.family("corvanel_recording_failing", "gauge",
               "1 while the last write of a mountpoint's recording failed.");
    for (const RecordingView& recording : view.recordings)
      out.sample("corvanel_recording_failing", recording.failing ? "1" : "0",
                 label("mountpoint", recording.mountpoint));
  }
  out.family("corvanel_rover_drops_total", "counter", "Rovers closed or lost, by reason.");
  // These are the view's own totals by reason, not a count of the entries in view.drops.
  for (const auto& [reason, count] : view.dropsByReason)
    out.sample("corvanel_rover_drops_total", std::to_string(count), label("reason", reason));
  out.family("corvanel_logins_failed_total", "counter", "Failed logins by side and reason.");
  // Nothing is summed here, so failedLogins has to hold each pair of side and reason just once, or
  // the same series would be written twice.
  for (const FailedLoginView& failed : view.failedLogins)
    out.sample("corvanel_logins_failed_total", std::to_string(failed.count),
               label("side", failed.side) + "," + label("reason", failed.reason));
  out.family("corvanel_rtcm_frames_total", "counter",
             "RTCM 3 frames with a good CRC from the current source, by message type.");
  // With no message types the family has no samples, while the CRC error count below has one in
  // any case.
  for (const RtcmTypeView& type : source.types)
    out.sample("corvanel_rtcm_frames_total", std::to_string(type.frames),
               label("type", std::to_string(type.type)));
  out.family("corvanel_rtcm_crc_errors_total", "counter",
             "Candidate RTCM 3 frames from the current source whose CRC failed.")
      .sample("corvanel_rtcm_crc_errors_total", std::to_string(source.crcErrors));
  return out.done();
}

}  // namespace corvanel
