#include "caster/status/status_render.h"

namespace corvanel {
namespace {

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
    if (!labels.empty()) out_ += "{" + labels + "}";
    out_ += " " + value + "\n";
    return *this;
  }
  std::string done() const { return out_; }

 private:
  std::string out_;
};

std::string label(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + labelValue(value) + "\"";
}

// A rover's series are told apart by its account and its address.
std::string roverLabels(const RoverView& rover) {
  return label("user", rover.user) + "," + label("address", rover.address);
}

// One series per declared mountpoint, so an alert can name the base.
void mountMetrics(Exposition& out, const StatusView& view) {
  out.family("corvanel_source_up", "gauge",
             "1 while a base is logged in to the mountpoint, 0 while it is down.");
  for (const MountView& mount : view.mounts)
    out.sample("corvanel_source_up", mount.source.connected ? "1" : "0",
               label("mountpoint", mount.name));
  out.family("corvanel_mountpoint_bytes_total", "counter",
             "Stream bytes received from the mountpoint's current base.");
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
  for (const MountView& mount : view.mounts) {
    if (mount.source.connected)
      out.sample("corvanel_mountpoint_last_byte_age_seconds",
                 fixed(mount.source.lastByteAgeSeconds, 3), label("mountpoint", mount.name));
  }
  out.family("corvanel_mountpoint_rovers", "gauge", "Rovers on the mountpoint.");
  for (const MountView& mount : view.mounts)
    out.sample("corvanel_mountpoint_rovers", std::to_string(mount.rovers),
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
  if (source.connected) {
    out.family("corvanel_source_last_byte_age_seconds", "gauge",
               "Seconds since the source last sent a byte.")
        .sample("corvanel_source_last_byte_age_seconds", fixed(source.lastByteAgeSeconds, 3));
  }
  if (view.declaredMounts()) mountMetrics(out, view);
  out.family("corvanel_rovers_connected", "gauge", "Rovers logged in.")
      .sample("corvanel_rovers_connected", std::to_string(view.rovers.size()));
  out.family("corvanel_rover_bytes_total", "counter", "Bytes sent to each rover.");
  for (const RoverView& rover : view.rovers)
    out.sample("corvanel_rover_bytes_total", std::to_string(rover.bytesSent), roverLabels(rover));
  out.family("corvanel_rover_queue_bytes", "gauge", "Bytes each rover has not taken yet.");
  for (const RoverView& rover : view.rovers)
    out.sample("corvanel_rover_queue_bytes", std::to_string(rover.queueBytes), roverLabels(rover));
  out.family("corvanel_rover_baseline_km", "gauge",
             "Distance from each rover's last GGA position to the base station.");
  for (const RoverView& rover : view.rovers) {
    if (rover.baselineKm)
      out.sample("corvanel_rover_baseline_km", fixed(*rover.baselineKm, 3), roverLabels(rover));
  }
  out.family("corvanel_logins_failed_total", "counter", "Failed logins by side and reason.");
  for (const FailedLoginView& failed : view.failedLogins)
    out.sample("corvanel_logins_failed_total", std::to_string(failed.count),
               label("side", failed.side) + "," + label("reason", failed.reason));
  out.family("corvanel_rtcm_frames_total", "counter",
             "RTCM 3 frames with a good CRC from the current source, by message type.");
  for (const RtcmTypeView& type : source.types)
    out.sample("corvanel_rtcm_frames_total", std::to_string(type.frames),
               label("type", std::to_string(type.type)));
  out.family("corvanel_rtcm_crc_errors_total", "counter",
             "Candidate RTCM 3 frames from the current source whose CRC failed.")
      .sample("corvanel_rtcm_crc_errors_total", std::to_string(source.crcErrors));
  return out.done();
}

}  // namespace corvanel
