// The status page in a real browser: the real caster for a fleet with
// str2str as base (RTCM with 1005 and MSM) and as rover (sending GGA), and
// a device that reconnects again and again; the page loaded in headless
// Chromium and its rendered DOM checked; the metrics through promtool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "caster/status/status_render.h"
#include "harness.h"
#include "peers.h"
#include "protocol/gnss/geodesy.h"
#include "protocol/gnss/rtcm_frames.h"

namespace corvanel::e2e {
namespace {

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

constexpr std::uint16_t kStatusPort = 1104;

// The base near Tokyo, and where the rover says it is.
const Geodetic kBase{35.6700, 139.7500, 45.0};
const Geodetic kRover{35.6812, 139.7671, 40.0};

// One second of a base: 1005 every burst here, MSM7 for GPS and GLONASS,
// and the GLONASS biases.
std::string baseBurst() {
  Ecef station = toEcef(kBase);
  return corvanel::testing::stationFrame(1005, 2345, station.x, station.y, station.z) +
         corvanel::testing::typedFrame(1077, 2345, 420) +
         corvanel::testing::typedFrame(1087, 2345, 300) +
         corvanel::testing::typedFrame(1230, 2345, 6);
}

// The body of GET path on the status port, or empty.
std::string fetch(const std::string& path) {
  Peer client(kStatusPort);
  if (!client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return "";
  std::string answer = client.receiveUntil("\x01never");
  std::size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? "" : answer.substr(body + 4);
}

// Runs a command to its end; its standard output, or nothing when it failed
// or ran past the limit.
std::optional<std::string> run(const std::vector<std::string>& command,
                               std::chrono::seconds limit = std::chrono::seconds(90)) {
  Process process(command, {});
  std::optional<int> status = process.waitExit(limit);
  if (!status) {
    process.kill();
    ADD_FAILURE() << command.front() << " ran past " << limit.count() << " s";
    return std::nullopt;
  }
  EXPECT_EQ(*status, 0) << command.front() << ": " << process.errors();
  if (*status != 0) return std::nullopt;
  return process.output();
}

// The rover's GGA count in the status JSON.
std::uint64_t ggaSentences(const std::string& json) {
  const std::string name = "\"gga_sentences\":";
  std::size_t at = json.find(name);
  if (at == std::string::npos) return 0;
  return std::strtoull(json.c_str() + at + name.size(), nullptr, 10);
}

std::vector<std::string> chromium(const std::string& profile,
                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {
      "chromium",     "--headless",    "--no-sandbox", "--disable-gpu",
      "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

TEST(StatusE2e, PageInAHeadlessBrowserWithLivePeers) {
  requirePeer("str2str", "rtklib");
  if (::testing::Test::IsSkipped() || HasFailure()) return;
  requirePeer("chromium", "chromium");
  if (::testing::Test::IsSkipped() || HasFailure()) return;
  requirePeer("promtool", "prometheus");
  if (::testing::Test::IsSkipped() || HasFailure()) return;

  std::vector<std::string> command = casterCommand();
  command.insert(command.end(),
                 {"--status-port", std::to_string(kStatusPort), "--max-clients", "3"});
  Process caster(command, standardCredentials());
  ASSERT_TRUE(caster.waitFor("waitting sources connected")) << caster.output() << caster.errors();

  Helper base({"str2str", "-out", "ntrips://:src-pw@127.0.0.1:1102/MOUNT"});
  ASSERT_TRUE(caster.waitFor("source login OK"));
  Helper rover({"str2str", "-in", "ntrip://rover:rover-pw@127.0.0.1:1103/MOUNT", "-p",
                "35.6812", "139.7671", "40", "-n", "1000", "-out", "file:///dev/null"});
  ASSERT_TRUE(caster.waitFor("clients login OK"));

  // A live base sends a burst a second; the rover's GGA, once a second,
  // is the clock. Runs the command meanwhile, to its end.
  const std::string burst = baseBurst();
  std::uint64_t lastGga = 0;
  auto baseSecond = [&] {
    std::uint64_t gga = ggaSentences(fetch("/status.json"));
    if (gga <= lastGga) return;
    lastGga = gga;
    EXPECT_TRUE(base.write(burst));
  };
  auto whileBaseIsLive = [&](const std::vector<std::string>& browser) {
    Process process(browser, {});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::optional<int> status = process.waitExit(std::chrono::milliseconds(100))) {
        EXPECT_EQ(*status, 0) << browser.front() << ": " << process.errors();
        return *status == 0 ? std::optional<std::string>(process.output()) : std::nullopt;
      }
      baseSecond();
    }
    process.kill();
    ADD_FAILURE() << browser.front() << " ran past 90 s";
    return std::optional<std::string>();
  };
  // Five seconds of it first: rates and intervals need more than one burst.
  auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (lastGga < 5 && std::chrono::steady_clock::now() < deadline) {
    baseSecond();
    // Between looks at the page, a wait for the relay's next chunk.
    caster.waitFor("Bandwidth size", 1000000, std::chrono::milliseconds(100));
  }
  const std::string json = fetch("/status.json");
  ASSERT_NE(json.find("\"gga\":{"), std::string::npos) << json;

  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // A device of the same account on a flapping link: each reconnect comes
  // from another port, and each scrape still has one series for the
  // account and mountpoint, in a form Prometheus takes.
  std::set<std::string> series;
  for (int reconnect = 1; reconnect <= 3; ++reconnect) {
    {
      Peer device(kClientPort);
      ASSERT_TRUE(device.send(kRoverLogin));
      ASSERT_EQ(device.receive(corvanel::testing::kReply.size()),
                corvanel::testing::kReply);
      ASSERT_TRUE(caster.waitFor("clients login OK", reconnect + 1));
      // The base's recent bytes come first; read, so the close is a clean
      // one and not a reset.
      device.receiveUntil("\x01never", std::chrono::milliseconds(300));
      const std::string metrics = fetch("/metrics");
      std::istringstream lines(metrics);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("corvanel_rover_bytes_total{", 0) == 0)
          series.insert(line.substr(0, line.find('}') + 1));
      }
      std::ofstream(folder.path() + "/metrics.txt") << metrics;
      EXPECT_TRUE(run({"sh", "-c", "promtool check metrics < \"$0\"",
                       folder.path() + "/metrics.txt"}).has_value());
    }
    ASSERT_TRUE(caster.waitFor("clients disconnected", reconnect));
  }
  EXPECT_EQ(series, (std::set<std::string>{
                        "corvanel_rover_bytes_total{user=\"rover\",mountpoint=\"MOUNT\"}"}));
  EXPECT_NE(fetch("/metrics").find("\ncorvanel_rover_drops_total{reason=\"disconnected\"} 3\n"),
            std::string::npos);
  // The JSON is well formed, as a script would read it.
  {
    std::ofstream(folder.path() + "/status.json") << json;
    run({"python3", "-c", "import json,sys; d=json.load(open(sys.argv[1]));"
                          "assert d['source']['mountpoint']=='MOUNT';"
                          "assert d['rovers'][0]['user']=='rover'",
         folder.path() + "/status.json"});
  }
  // The metrics as Prometheus reads them.
  {
    std::ofstream(folder.path() + "/metrics.txt") << fetch("/metrics");
    std::optional<std::string> checked =
        run({"sh", "-c", "promtool check metrics < \"$0\"", folder.path() + "/metrics.txt"});
    EXPECT_TRUE(checked.has_value());
  }

  std::optional<std::string> dom = whileBaseIsLive(chromium(
      folder.path() + "/profile", {"--dump-dom", "http://127.0.0.1:1104/"}));
  ASSERT_TRUE(dom.has_value());
  const double baseline = distanceKm(toEcef(kBase), toEcef(kRover));
  for (const std::string& shown :
       {std::string("<td>MOUNT</td>"), std::string("<td>1005</td>"),
        std::string("<td>1077</td>"), std::string("<td>1087</td>"),
        std::string("<td>1230</td>"), std::string("Station ID</th><td>2345"),
        fixed(kBase.latitude, 7) + "°, " + fixed(kBase.longitude, 7) + "°",
        std::string("<td>127.0.0.1:"), fixed(baseline, 3) + " km",
        std::string("NTRIP RTKLIB/2.4.3"), std::string("<td>rover</td>"),
        // The fleet at a glance: the summary row of the live rover, the
        // flapping device's drops, its account's last login.
        std::string("<th>User</th><th>Address</th><th>Mountpoint</th><th>Since</th>"
                    "<th>Bytes</th><th>Fix</th><th>GGA age</th>"),
        std::string("<tr><td>rover</td><td>127.0.0.1:"),
        std::string("Recent rover drops"), std::string("<td>disconnected</td>"),
        std::string("<td>rover</td><td class=\"n\">1</td><td><span class=\"ok\">now")}) {
    EXPECT_NE(dom->find(shown), std::string::npos) << shown << "\n" << *dom;
  }

  // The screenshot for README: where CORVANEL_STATUS_SCREENSHOT says, else
  // only into the scratch folder to see that it can be taken.
  const char* wanted = std::getenv("CORVANEL_STATUS_SCREENSHOT");
  const std::string shot = wanted && *wanted ? wanted : folder.path() + "/status.png";
  ASSERT_TRUE(whileBaseIsLive(chromium(folder.path() + "/profile2",
                           {"--screenshot=" + shot, "--window-size=900,1700",
                            "--hide-scrollbars", "http://127.0.0.1:1104/"})));
  std::ifstream png(shot, std::ios::binary);
  std::string magic(8, '\0');
  png.read(&magic[0], 8);
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");

  base.closeInput();
  caster.signal(SIGINT);
  EXPECT_TRUE(caster.waitExit().has_value());
}

// Two declared mountpoints, one live with a rover reporting its place, one
// down: the page opens with both, and draws the rover around its base.
TEST(StatusE2e, MountpointsOverviewAndRoverSketchInAHeadlessBrowser) {
  if (windowsBuild()) GTEST_SKIP() << "no sources file on Windows";
  requirePeer("chromium", "chromium");
  if (::testing::Test::IsSkipped() || HasFailure()) return;
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string sources = folder.path() + "/sources";
  // FARM's password is tractor-pw (mkpasswd -m yescrypt -R 1).
  std::ofstream(sources)
      << "FARM:$y$j75$BpvXoI/oEMhp.AQxIZRxi1$JT0arRAAzulbkA4xDUkIgSeBekUt6o.qrgNXiwB59s0\n"
         "FIELD:$2y$05$YiTxwThjClrHPtjbn6VkpeLl/bnmNQTft8MA3Eo5cwypV7m6YYeOu\n";
  ASSERT_EQ(::chmod(sources.c_str(), 0600), 0);
  std::vector<std::string> command = casterCommand();
  command.insert(command.end(), {"--status-port", std::to_string(kStatusPort),
                                 "--sources-file", sources, "--max-clients", "4"});
  Process caster(command, standardCredentials());
  ASSERT_TRUE(caster.waitFor("waitting sources connected")) << caster.output() << caster.errors();

  auto base = logIn(kSourcePort, "SOURCE tractor-pw /FARM\r\n\r\n");
  ASSERT_TRUE(base->send(baseBurst()));
  auto rover = logIn(kClientPort, "GET /FARM HTTP/1.0\r\nAuthorization: Basic " +
                                      std::string("cm92ZXI6cm92ZXItcHc=") + "\r\n\r\n");
  ASSERT_TRUE(rover->send(kGga));
  // The GGA is read once the status JSON counts it.
  auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (ggaSentences(fetch("/status.json")) == 0 && std::chrono::steady_clock::now() < deadline)
    caster.waitFor("\x01never", 1, std::chrono::milliseconds(100));

  std::optional<std::string> dom =
      run(chromium(folder.path() + "/profile", {"--dump-dom", "http://127.0.0.1:1104/"}));
  ASSERT_TRUE(dom.has_value());
  for (const char* shown :
       {"<h2>Mountpoints</h2>", ">FARM</a>", ">FIELD</a>", "down since", "Rovers on FARM (1)",
        "<svg class=\"sketch\"", "<circle class=\"rover\"", "<td>rover</td>"}) {
    EXPECT_NE(dom->find(shown), std::string::npos) << shown << "\n" << *dom;
  }
  caster.signal(SIGINT);
  EXPECT_TRUE(caster.waitExit().has_value());
}

}  // namespace
}  // namespace corvanel::e2e
