/*
 * Checks the rendering and request-parsing functions of the status listener directly, with no
 * socket or running caster. sampleView fills a StatusView by hand, and renderJson, renderHtml and
 * renderMetrics turn it into text that the tests search or compare whole. mountsView extends that
 * sample with declared mountpoints. The expected strings repeat the sample's figures after
 * rounding and escaping, so a change to a sample value has to be carried into the expectations of
 * several tests. The last test needs no view: it passes raw request text to the routing and
 * credential checks.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "caster/status/status_http.h"
#include "caster/status/status_render.h"

namespace corvanel {
namespace {

using namespace std::string_literals;

// One text with a troublesome character for each output form: markup and both kinds of quote, an
// ampersand, a backslash, a newline, a control byte, and 0xff, which cannot occur in valid UTF-8.
const std::string kHostile = "<script>alert('x')</script>\"&\\\n\x01\xff";

TEST(StatusEscaping, EveryFormGetsItsOwn) {
  // HTML drops the newline and the 0x01 byte: in the expected text the backslash is followed
  // directly by &#255;, the numeric reference for 0xff.
  EXPECT_EQ(htmlEscape(kHostile),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;&amp;\\&#255;");
  EXPECT_EQ(jsonString(kHostile),
            "\"<script>alert('x')</script>\\\"&\\\\\\u000a\\u0001\\u00ff\"");
  // A metrics label has escapes for the quote, the backslash and the newline alone, so 0x01 and
  // 0xff each become a question mark. Unlike jsonString, labelValue leaves the surrounding quotes
  // to its caller.
  EXPECT_EQ(labelValue(kHostile), "<script>alert('x')</script>\\\"&\\\\\\n??");
  // An ordinary agent name has to come through unchanged, slash and dots included.
  EXPECT_EQ(htmlEscape("RTKLIB/2.4.3"), "RTKLIB/2.4.3");
}

// A caster with a source, one rover with a fix, a source waiting, a drop,
// accounts, a failure and an event; the peer-sent texts are hostile.
StatusView sampleView() {
  StatusView view;
  view.version = "0.1.1";
  view.started = "2026-12-15T16:00:00Z";
  // The fraction is there to be lost: the JSON gives whole seconds, 125.
  view.uptimeSeconds = 125.4;
  view.sourcePort = 1102;
  view.clientPort = 1103;
  view.statusPort = 1104;
  view.limits = {{"max_clients", 1}, {"login_timeout_seconds", 30}};
  // In order: logins waiting, the most per side, bytes for each. The page multiplies the last two:
  // 272 * 16512 = 4491264 bytes, which is 4386 KiB.
  view.loginQueue = {3, 272, 16512};
  SourceView& source = view.source;
  source.connected = true;
  source.address = "192.0.2.7:40112";
  // The tag in the name lets the HTML test look for a raw <b> on the page. The drop's MOUNT<i>
  // below does the same for <i>.
  source.mountpoint = "MOUNT<b>";
  source.agent = kHostile;
  source.ntripVersion = "1.0";
  source.since = "2026-12-15T16:01:00Z";
  source.bytes = 123456;
  // 1510.25 is exact in binary, so rounding it to one decimal is a tie. The expected 1510.2 takes
  // the even digit, as does 3.2 for the waiting source's 3.25 seconds.
  source.bytesPerSecond = 1510.25;
  source.lastByteAgeSeconds = 0.4;
  source.frames = 70;
  source.crcErrors = 2;
  source.bytesOutsideFrames = 14;
  // Type, frames, seconds between frames. A type seen once has no interval yet, so 1230 carries
  // nullopt and becomes null in the JSON. 1008 stands last, out of numeric order, and the JSON is
  // expected to keep the order given here.
  source.types = {{1005, 7, 10.0}, {1077, 62, 1.0}, {1230, 1, std::nullopt}, {1008, 3, 0.05}};
  // Filled by position: station id, message type, the three ECEF coordinates, latitude, longitude,
  // height, antenna height. Reordering the struct's members would silently shift these values.
  source.station = StationView{42,       1005,        3846360.3474, 659543.3938, 5028124.5314,
                               52.37,    9.73,        100.0,        0.0};
  RoverView rover;
  rover.address = "198.51.100.3:5000";
  rover.user = "ro\"ver";
  rover.mountpoint = "MOUNT";
  rover.agent = "NTRIP RTKLIB/2.4.3";
  rover.ntripVersion = "2.0";
  rover.since = "2026-12-15T16:02:00Z";
  rover.bytesSent = 99000;
  rover.queueBytes = 0;
  // Quality 4 is shown as "RTK fixed", followed by 12 satellites. The position, 52.4 and 9.8, lies
  // north-east of the station's 52.37 and 9.73, which the sketch check in the mountpoint test
  // depends on.
  rover.gga = GgaView{4, 12, true, 52.4, 9.8, 60.5, 0.8};
  rover.ggaSentences = 60;
  // Given as a finished figure, not worked out from the two positions above; the renderers round
  // it to 5.679.
  rover.baselineKm = 5.6789;
  rover.tls = true;
  view.rovers.push_back(rover);
  view.waitingSources = {{"192.0.2.8:40200", 3.25, ""}};
  view.drops = {{"2026-12-15T16:01:30Z", "drone", "203.0.113.9:6000", "MOUNT<i>", "queue_full"}};
  view.dropsByReason = {{"queue_full", 1}};
  // User, connected rovers, last seen, expiry, disabled. A blank last-seen or expiry turns into
  // null in the JSON, and the page says "not since start" for the account that was not seen.
  view.accounts = {{"drone", 0, "2026-12-15T16:01:30Z", "2027-06-30", false},
                   {"ro\"ver", 1, "", "", false},
                   {"survey", 0, "", "", true}};
  view.usage = {{"2026-12-14", "drone", 52000, 3600}, {"2026-12-15", "ro\"ver", 1200, 61}};
  view.failedLogins = {{"rover", "wrong credentials", 3}};
  // Stored oldest first. The JSON keeps this order while the page turns it round. The first event
  // carries the hostile text as well, so event lines are tested for escaping and not just the
  // agent field.
  view.events = {{"2026-12-15T16:01:00Z", "source logged in from 192.0.2.7:40112, agent " + kHostile},
                 {"2026-12-15T16:02:00Z", "rover logged in"}};
  return view;
}

TEST(StatusRender, JsonHasItsStableFields) {
  // Compared whole, so a renamed, moved or added field, a different number of decimals or a lost
  // final newline fails here. Programs that read the JSON rely on this shape. The hostile texts go
  // through jsonString, whose own output is pinned in the escaping test.
  EXPECT_EQ(
      renderJson(sampleView()),
      "{\"caster\":{\"version\":\"0.1.1\",\"started\":\"2026-12-15T16:00:00Z\","
      "\"uptime_seconds\":125,\"source_port\":1102,\"client_port\":1103,\"status_port\":1104,"
      "\"limits\":{\"max_clients\":1,\"login_timeout_seconds\":30},"
      "\"login_queue\":{\"waiting\":3,\"most_per_side\":272,\"bytes_each\":16512}},"
      "\"source\":{\"connected\":true,\"address\":\"192.0.2.7:40112\",\"mountpoint\":\"MOUNT<b>\","
      "\"ntrip_version\":\"1.0\",\"tls\":false,\"agent\":" + jsonString(kHostile) + ","
      "\"since\":\"2026-12-15T16:01:00Z\",\"bytes\":123456,\"bytes_per_second\":1510.2,"
      "\"last_byte_age_seconds\":0.400,\"rtcm_frames\":70,\"rtcm_crc_errors\":2,"
      "\"bytes_outside_frames\":14,\"rtcm_scan_paused\":false,\"bytes_not_scanned\":0,"
      "\"rtcm_types\":[{\"type\":1005,\"frames\":7,"
      "\"interval_seconds\":10.000},{\"type\":1077,\"frames\":62,\"interval_seconds\":1.000},"
      "{\"type\":1230,\"frames\":1,\"interval_seconds\":null},"
      "{\"type\":1008,\"frames\":3,\"interval_seconds\":0.050}],\"station\":{\"id\":42,"
      "\"message\":1005,\"ecef_x\":3846360.3474,\"ecef_y\":659543.3938,\"ecef_z\":5028124.5314,"
      "\"latitude\":52.37000000,\"longitude\":9.73000000,\"height\":100.000,"
      "\"antenna_height\":0.0000}},"
      "\"rovers\":[{\"address\":\"198.51.100.3:5000\",\"user\":\"ro\\\"ver\","
      "\"mountpoint\":\"MOUNT\",\"agent\":\"NTRIP RTKLIB/2.4.3\",\"ntrip_version\":\"2.0\","
      "\"tls\":true,\"since\":\"2026-12-15T16:02:00Z\",\"bytes_sent\":99000,\"queue_bytes\":0,"
      "\"gga\":{\"fix_quality\":4,\"fix\":\"RTK fixed\",\"satellites\":12,"
      "\"latitude\":52.40000000,\"longitude\":9.80000000,\"height\":60.500,"
      "\"age_seconds\":0.800},\"gga_sentences\":60,\"nmea_checksum_errors\":0,"
      "\"nmea_malformed\":0,\"baseline_km\":5.679}],"
      "\"waiting_sources\":[{\"address\":\"192.0.2.8:40200\",\"waited_seconds\":3.2}],"
      "\"rover_drops\":[{\"time\":\"2026-12-15T16:01:30Z\",\"user\":\"drone\","
      "\"address\":\"203.0.113.9:6000\",\"mountpoint\":\"MOUNT<i>\",\"reason\":\"queue_full\"}],"
      "\"accounts\":[{\"user\":\"drone\",\"rovers\":0,\"last_seen\":\"2026-12-15T16:01:30Z\","
      "\"expires\":\"2027-06-30\",\"disabled\":false},"
      "{\"user\":\"ro\\\"ver\",\"rovers\":1,\"last_seen\":null,\"expires\":null,"
      "\"disabled\":false},"
      "{\"user\":\"survey\",\"rovers\":0,\"last_seen\":null,\"expires\":null,"
      "\"disabled\":true}],"
      "\"usage\":[{\"day\":\"2026-12-14\",\"account\":\"drone\",\"bytes\":52000,"
      "\"seconds\":3600},{\"day\":\"2026-12-15\",\"account\":\"ro\\\"ver\",\"bytes\":1200,"
      "\"seconds\":61}],"
      "\"failed_logins\":[{\"side\":\"rover\",\"reason\":\"wrong credentials\",\"count\":3}],"
      "\"events\":[{\"time\":\"2026-12-15T16:01:00Z\",\"text\":" +
          jsonString("source logged in from 192.0.2.7:40112, agent " + kHostile) +
          "},{\"time\":\"2026-12-15T16:02:00Z\",\"text\":\"rover logged in\"}]}\n");
  StatusView idle;
  // With no source logged in, the source object shrinks to its connected flag instead of listing
  // zeros and blanks, while the rovers stay as an empty array.
  EXPECT_NE(renderJson(idle).find("\"source\":{\"connected\":false},\"rovers\":[]"),
            std::string::npos);
}

// The TLS ports are listed beside the plain ones while they are open.
TEST(StatusRender, TheTlsPortsAreListedWhileOpen) {
  StatusView view = sampleView();
  view.tlsSourcePort = 2102;
  view.tlsClientPort = 2103;
  view.statusTls = true;
  // The search runs from status_port to limits, so it fixes the place of the three TLS fields as
  // well as their values.
  EXPECT_NE(renderJson(view).find("\"status_port\":1104,\"tls_source_port\":2102,"
                                  "\"tls_client_port\":2103,\"status_tls\":true,\"limits\""),
            std::string::npos);
  EXPECT_NE(renderHtml(view).find(
                "source 1102, rovers 1103, TLS source 2102, TLS rovers 2103, status 1104 (TLS)"),
            std::string::npos);
  // The underscore matters: the source and the rover have a plain "tls" field even with no TLS
  // port open, and a search for "tls" alone would find those.
  EXPECT_EQ(renderJson(sampleView()).find("tls_"), std::string::npos);
  // The closing < shows that nothing, such as "(TLS)", follows the status port.
  EXPECT_NE(renderHtml(sampleView()).find("source 1102, rovers 1103, status 1104<"),
            std::string::npos);
}

TEST(StatusRender, HtmlShowsEverythingAndEscapesPeers) {
  const std::string page = renderHtml(sampleView());
  // Each entry is a fragment of the page. Where neighbouring cells are joined in one fragment, it
  // also proves that the values stand in the same row and in this order.
  for (const char* shown :
       {"<meta http-equiv=\"refresh\" content=\"5\">", "name=\"viewport\"", "MOUNT&lt;b&gt;",
        "192.0.2.7:40112", "1510.2 B/s", "<td>1077</td><td class=\"n\">62</td>",
        "52.3700000&deg;, 9.7300000&deg;", "Station ID</th><td>42", "198.51.100.3:5000",
        "ro&quot;ver", "RTK fixed (4), 12 satellites", "5.679 km", "wrong credentials",
        "2026-12-15T16:02:00Z", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;",
        // Intervals as measured.
        "<td>1008</td><td class=\"n\">3</td><td class=\"n\">0.050 s</td>",
        "<td class=\"n\">1.00 s</td>", "<td class=\"n\">10.0 s</td>",
        // The waiting source, the drop and the accounts.
        "<td>192.0.2.8:40200</td><td>waiting: the current source is live</td>",
        "<td>drone</td><td>203.0.113.9:6000</td><td>MOUNT&lt;i&gt;</td><td>queue_full</td>",
        "<td>survey</td><td class=\"n\">0</td><td><span class=\"none\">not since",
        "<td>drone</td><td class=\"n\">0</td><td>2026-12-15T16:01:30Z</td>"
        "<td>end of 2027-06-30 UTC</td>",
        "start</span></td><td><span class=\"bad\">disabled</span></td>",
        // The logins waiting for their test, and the memory they may hold.
        "3 (at most 272 a side, 4386 KiB each side, 16512 bytes a login)"}) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
  }
  // Nothing a peer sent becomes markup; the page loads nothing from anywhere.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // This holds only while the page's own markup uses neither <b> nor <i>; adding one of them to
  // the template would fail these checks without a peer's text being involved.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find("src="), std::string::npos);
  // True for this sample because it declares no mountpoints. The table of declared mountpoints
  // does use href, for links within the page such as #mp-FARM.
  EXPECT_EQ(page.find("href="), std::string::npos);
  // Newest event first.
  EXPECT_LT(page.find("rover logged in"), page.find("source logged in"));
  const std::string idle = renderHtml(StatusView());
  EXPECT_NE(idle.find("No source is logged in."), std::string::npos);
  EXPECT_NE(idle.find("No rover is logged in."), std::string::npos);
  // An idle caster explains that rovers wait; the next check makes sure this notice is gone once a
  // source is connected.
  EXPECT_NE(idle.find("Waiting for a source: rovers that connect now wait"), std::string::npos);
  EXPECT_EQ(page.find("Waiting for a source"), std::string::npos);
}

TEST(StatusRender, MetricsInTheTextFormat) {
  const std::string metrics = renderMetrics(sampleView());
  // The leading newline in most entries ties the match to the start of a line, and the trailing
  // one to its end, so 7 cannot match 70 and a HELP or TYPE line cannot stand in for a sample.
  for (const char* line :
       {"# TYPE corvanel_source_connected gauge\ncorvanel_source_connected 1\n",
        "# TYPE corvanel_source_bytes_total counter\ncorvanel_source_bytes_total 123456\n",
        "\ncorvanel_source_last_byte_age_seconds 0.400\n", "\ncorvanel_rovers_connected 1\n",
        "\ncorvanel_rover_bytes_total{user=\"ro\\\"ver\",mountpoint=\"MOUNT\"} 99000\n",
        "\ncorvanel_rover_baseline_km{user=\"ro\\\"ver\",mountpoint=\"MOUNT\"} 5.679\n",
        "\ncorvanel_rover_drops_total{reason=\"queue_full\"} 1\n",
        "\ncorvanel_logins_failed_total{side=\"rover\",reason=\"wrong credentials\"} 3\n",
        "\ncorvanel_rtcm_frames_total{type=\"1005\"} 7\n",
        "\ncorvanel_rtcm_frames_total{type=\"1230\"} 1\n",
        "# TYPE corvanel_rtcm_crc_errors_total counter\ncorvanel_rtcm_crc_errors_total 2\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line;
  }
  // Every family's help and type come once, before its samples.
  EXPECT_EQ(metrics.find("# TYPE corvanel_rtcm_frames_total"),
            metrics.rfind("# TYPE corvanel_rtcm_frames_total"));
  // Addresses include the port, so as a label they would start a new time series at each
  // reconnect.
  EXPECT_EQ(metrics.find("address="), std::string::npos) << "a series per connection";
  const std::string idle = renderMetrics(StatusView());
  EXPECT_NE(idle.find("\ncorvanel_source_connected 0\n"), std::string::npos);
  // With no source there is no age to report, so the sample is left out; a zero would read as data
  // arriving right now. The connected gauge, by contrast, is still written as 0.
  EXPECT_EQ(idle.find("corvanel_source_last_byte_age_seconds"), std::string::npos);
}

// Only while record_dir is set; a folder name is the operator's, but is
// escaped all the same.
TEST(StatusRender, RecordingsInEveryFormWhileRecordingIsOn) {
  StatusView view = sampleView();
  // Searching without the first letter catches both "Recording" in headings and "recording" in
  // field and metric names.
  for (const std::string& form : {renderJson(view), renderHtml(view), renderMetrics(view)})
    EXPECT_EQ(form.find("ecording"), std::string::npos) << form;
  view.recording = true;
  // Mountpoint, file, last error, bytes written, bytes lost, failing. BASE is healthy and SD has
  // failed before opening a file. The & in the folder has to become &amp; on the page but stay as
  // it is in the JSON.
  view.recordings = {
      {"BASE", "/r&d/BASE/2026/BASE-20261215-22.rtcm3", "", 5000, 0, false},
      {"SD", "", "/r&d/SD/2026: No space left on device", 0, 812, true}};
  // The missing error of BASE becomes null, while the missing file name of SD stays an empty
  // string. The tail pins the list's place, just before waiting_sources.
  EXPECT_NE(renderJson(view).find(
                "\"recordings\":[{\"mountpoint\":\"BASE\","
                "\"file\":\"/r&d/BASE/2026/BASE-20261215-22.rtcm3\",\"bytes_written\":5000,"
                "\"bytes_lost\":0,\"failing\":false,\"last_error\":null},"
                "{\"mountpoint\":\"SD\",\"file\":\"\",\"bytes_written\":0,"
                "\"bytes_lost\":812,\"failing\":true,"
                "\"last_error\":\"/r&d/SD/2026: No space left on device\"}],"
                "\"waiting_sources\""),
            std::string::npos)
      << renderJson(view);
  const std::string page = renderHtml(view);
  for (const char* shown :
       {"<h2>Recording</h2>", "<td>/r&amp;d/BASE/2026/BASE-20261215-22.rtcm3</td>",
        "<span class=\"bad\">812 B</span>",
        "<span class=\"bad\">/r&amp;d/SD/2026: No space left on device</span>"})
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
  const std::string metrics = renderMetrics(view);
  for (const char* line :
       {"\ncorvanel_recording_bytes_written_total{mountpoint=\"BASE\"} 5000\n",
        "\ncorvanel_recording_bytes_lost_total{mountpoint=\"SD\"} 812\n",
        "\ncorvanel_recording_failing{mountpoint=\"SD\"} 1\n",
        "\ncorvanel_recording_failing{mountpoint=\"BASE\"} 0\n"})
    EXPECT_NE(metrics.find(line), std::string::npos) << line;
}

// Rovers of one account on one mountpoint are one series, whatever their
// addresses; another mountpoint or account is a series of its own.
TEST(StatusRender, MetricsSumTheRoversOfAnAccountAndMountpoint) {
  StatusView view;
  struct Rover {
    const char* user;
    const char* mountpoint;
    const char* address;
    std::uint64_t bytes, queued;
    std::optional<double> baselineKm;
  };
  // The first two rovers share account and mountpoint and differ by port, so they merge: 2
  // connections, 100 + 50 = 150 bytes, 5 + 0 = 5 queued. One of them has no baseline, and the
  // merged series takes the 1.5 of the other.
  for (const Rover& r : {Rover{"tractor", "FARM", "192.0.2.1:1000", 100, 5, 1.5},
                         Rover{"tractor", "FARM", "192.0.2.1:1001", 50, 0, std::nullopt},
                         Rover{"tractor", "TOWN", "192.0.2.1:1002", 7, 0, std::nullopt},
                         Rover{"drone", "FARM", "192.0.2.2:1000", 9, 1, 2.25}}) {
    RoverView rover;
    rover.user = r.user;
    rover.mountpoint = r.mountpoint;
    rover.address = r.address;
    rover.bytesSent = r.bytes;
    rover.queueBytes = r.queued;
    rover.baselineKm = r.baselineKm;
    view.rovers.push_back(rover);
  }
  const std::string metrics = renderMetrics(view);
  // Consecutive lines in one entry also check order: by user, then mountpoint, so drone comes
  // first although it was added last. The "# HELP" after the baselines shows that the series ended
  // there: tractor on TOWN has no baseline and gets no sample.
  for (const char* line :
       {"\ncorvanel_rover_connections{user=\"drone\",mountpoint=\"FARM\"} 1\n"
        "corvanel_rover_connections{user=\"tractor\",mountpoint=\"FARM\"} 2\n"
        "corvanel_rover_connections{user=\"tractor\",mountpoint=\"TOWN\"} 1\n",
        "\ncorvanel_rover_bytes_total{user=\"tractor\",mountpoint=\"FARM\"} 150\n",
        "\ncorvanel_rover_queue_bytes{user=\"tractor\",mountpoint=\"FARM\"} 5\n",
        "\ncorvanel_rover_baseline_km{user=\"drone\",mountpoint=\"FARM\"} 2.250\n"
        "corvanel_rover_baseline_km{user=\"tractor\",mountpoint=\"FARM\"} 1.500\n# HELP"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;
  }
}

// Two declared mountpoints: FARM live with the sample's base and rover,
// FIELD down.
StatusView mountsView() {
  StatusView view = sampleView();
  // The rover's mountpoint text remains "MOUNT"; stream is the field that names the declared
  // mountpoint.
  view.rovers.front().stream = "FARM";
  MountView farm;
  farm.name = "FARM";
  // The copied source still calls its mountpoint MOUNT<b>, yet the metrics below are expected
  // under FARM, so the declared name has to serve as the label.
  farm.source = view.source;
  farm.rovers = 1;
  farm.sourceLogins = 240;  // a base that flaps
  farm.minuteBytes = {0, 60000, 90000, 30000};
  // Its source is left at the defaults, so not connected, and that is what makes the mountpoint
  // down.
  MountView field;
  field.name = "FIELD";
  field.downSince = "2026-12-15T16:00:00Z";
  field.downSeconds = 125;
  view.mounts = {farm, field};
  return view;
}

TEST(StatusRender, EachDeclaredMountpointWithItsStateRoversAndBytes) {
  const StatusView view = mountsView();
  const std::string json = renderJson(view);
  // After source_logins comes source directly: a live mountpoint has no down_since or
  // down_seconds, which FIELD below does have.
  EXPECT_NE(json.find("\"mountpoints\":[{\"name\":\"FARM\",\"live\":true,\"rovers\":1,"
                      "\"source_logins\":240,\"source\":{\"connected\":true,"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"name\":\"FIELD\",\"live\":false,\"rovers\":0,\"source_logins\":0,"
                      "\"down_since\":\"2026-12-15T16:00:00Z\",\"down_seconds\":125,"
                      "\"source\":{\"connected\":false}}]"),
            std::string::npos)
      << json;

  const std::string metrics = renderMetrics(view);
  for (const char* line :
       {"# TYPE corvanel_source_up gauge\ncorvanel_source_up{mountpoint=\"FARM\"} 1\n"
        "corvanel_source_up{mountpoint=\"FIELD\"} 0\n",
        "\ncorvanel_mountpoint_bytes_total{mountpoint=\"FARM\"} 123456\n",
        "\ncorvanel_mountpoint_last_byte_age_seconds{mountpoint=\"FARM\"} 0.400\n",
        "\ncorvanel_mountpoint_rovers{mountpoint=\"FIELD\"} 0\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line;
  }
  // FIELD still reports 0 for up and for rovers, so a base that is down can be alerted on, but it
  // has no last byte whose age could be given.
  EXPECT_EQ(metrics.find("corvanel_mountpoint_last_byte_age_seconds{mountpoint=\"FIELD\"}"),
            std::string::npos);
  // Without a sources file none of them.
  EXPECT_EQ(renderMetrics(sampleView()).find("corvanel_source_up"), std::string::npos);

  const std::string page = renderHtml(view);
  for (const char* shown :
       {"<h2>Mountpoints</h2>", "<a href=\"#mp-FARM\">FARM</a>",
        "down since 2026-12-15T16:00:00Z (125 s)", "<polyline", "<section id=\"mp-FIELD\">",
        "Rovers on FARM (1)", "<circle class=\"rover\"", "ro&quot;ver 5.679 km",
        "Base logins", ">240</td>"}) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
  }
  // The rover lies north-east of the base: right of and above the
  // centre of the sketch.
  const std::size_t at = page.find("<circle class=\"rover\" cx=\"");
  ASSERT_NE(at, std::string::npos);
  // 26 is the length of the searched text up to and including cx=", so the number starts there;
  // stod stops at the closing quote. A change to the circle's attributes means changing the search
  // text and this offset together.
  const double x = std::stod(page.substr(at + 26));
  const double y = std::stod(page.substr(page.find("cy=\"", at) + 4));
  EXPECT_GT(x, 110 + 30);
  // SVG's y axis runs downwards, so a smaller y is further north. Swapped axes or an unflipped
  // latitude would fail one of these two checks.
  EXPECT_LT(y, 110);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(StatusHttp, RoutesAndCredentials) {
  struct Case {
    const char* request;
    StatusRoute route;
  };
  const Case routes[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", StatusRoute::page},
      {"GET /?refresh HTTP/1.0\r\n\r\n", StatusRoute::page},
      {"GET /status.json HTTP/1.1\r\n\r\n", StatusRoute::json},
      {"GET /metrics HTTP/1.1\r\n\r\n", StatusRoute::metrics},
      {"GET /metrics/ HTTP/1.1\r\n\r\n", StatusRoute::notFound},
      {"GET /MOUNT HTTP/1.1\r\n\r\n", StatusRoute::notFound},
      {"POST / HTTP/1.1\r\n\r\n", StatusRoute::notAllowed},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", StatusRoute::notAllowed},
      {"SOURCE pw MOUNT\r\n\r\n", StatusRoute::malformed},
      {"GET /\r\n\r\n", StatusRoute::malformed},
      {"GET / HTTP/1.1 extra\r\n\r\n", StatusRoute::malformed},
      {"\r\n\r\n", StatusRoute::malformed},
  };
  // A request line needs three words, the last an HTTP version: "GET /" has too few, "extra" makes
  // too many, and "SOURCE pw MOUNT" ends in something else. A query is ignored, so /?refresh is
  // the page, but paths match whole: /metrics/ is not found. HEAD is refused like POST.
  for (const Case& c : routes) EXPECT_EQ(routeStatusRequest(c.request), c.route) << c.request;

  // admin:s3cret, admin:wrong, other:s3cret
  EXPECT_EQ(checkStatusAuth("GET / HTTP/1.1\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\n\r\n",
                            "s3cret"),
            StatusAuth::passed);
  EXPECT_EQ(checkStatusAuth("GET / HTTP/1.1\r\nAuthorization: Basic YWRtaW46d3Jvbmc=\r\n\r\n",
                            "s3cret"),
            StatusAuth::wrongCredentials);
  // The right password under another user name fails with the same result as a wrong password, so
  // the result does not tell which half was wrong.
  EXPECT_EQ(checkStatusAuth("GET / HTTP/1.1\r\nAuthorization: Basic b3RoZXI6czNjcmV0\r\n\r\n",
                            "s3cret"),
            StatusAuth::wrongCredentials);
  // Kept apart from wrong credentials because a browser's first request carries none; the
  // running-caster test expects such a request not to count as a failed login.
  EXPECT_EQ(checkStatusAuth("GET / HTTP/1.1\r\n\r\n", "s3cret"), StatusAuth::noCredentials);

  EXPECT_TRUE(isLoopbackAddress("127.0.0.1"));
  EXPECT_TRUE(isLoopbackAddress("127.1.2.3"));
  EXPECT_TRUE(isLoopbackAddress("::1"));
  EXPECT_FALSE(isLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(isLoopbackAddress("192.168.1.5"));
  // Begins with the digits 127 but not with "127.", which catches a prefix test that forgets the
  // dot.
  EXPECT_FALSE(isLoopbackAddress("1270.0.0.1"));
}

}  // namespace
}  // namespace corvanel
