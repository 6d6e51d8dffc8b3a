// The caster's status line for a service manager, and reload requests, on
// the core in-process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "caster/caster.h"
#include "caster/mounts/service_status.h"
#include "test_support.h"

namespace corvanel::testing {
namespace {

TEST(ServiceStatus, TellsReadinessThenEachChangeOnceAndCarriesOnAfterAReload) {
  CasterSettings settings;
  settings.sourcePort = 0;
  settings.clientPort = 0;
  settings.sourcePassword = "src-pw";
  settings.clientUser = "rover";
  settings.clientPassword = "rover-pw";
  LogCapture log;
  LogCapture statuses;
  std::ostream out(&log);
  std::ostream told(&statuses);
  Caster caster(settings, out);
  ASSERT_EQ(caster.open(), std::nullopt);
  caster.observeStatus([&told](const std::string& status) { told << status << '\n'; });
  std::atomic<bool> stop{false};
  std::atomic<bool> reload{false};
  std::thread serving([&] { caster.serve(&stop, &reload); });

  ASSERT_TRUE(statuses.waitFor("waiting for a source\n"));
  Peer source(caster.sourcePort());
  ASSERT_TRUE(source.send(kSourceLogin));
  ASSERT_EQ(source.receive(kReply.size()), kReply);
  ASSERT_TRUE(statuses.waitFor("source MOUNT live, 0 rovers\n"));
  auto first = std::make_unique<Peer>(caster.clientPort());
  ASSERT_TRUE(first->send(kRoverLogin));
  ASSERT_EQ(first->receive(kReply.size()), kReply);
  ASSERT_TRUE(statuses.waitFor("source MOUNT live, 1 rover\n"));
  // A rover replacing the rover changes nothing a service manager shows.
  Peer second(caster.clientPort());
  ASSERT_TRUE(second.send(kRoverLogin));
  ASSERT_EQ(second.receive(kReply.size()), kReply);
  ASSERT_TRUE(log.waitFor("clients replaced by a new login, closed\n"));

  reload = true;
  ASSERT_TRUE(log.waitFor("reload: no accounts file, nothing to reload\n"));
  EXPECT_FALSE(reload.load());
  ASSERT_TRUE(source.send("RTCM"));
  EXPECT_EQ(second.receive(4), "RTCM");

  stop = true;
  serving.join();
  EXPECT_EQ(statuses.text(),
            "waiting for a source\n"
            "source MOUNT live, 0 rovers\n"
            "source MOUNT live, 1 rover\n");
}

TEST(ServiceStatus, ShowsOnlyPrintableAsciiOfTheMountpointAndNotTooMuch) {
  CasterSettings settings;
  std::ostream out(nullptr);
  CasterState state(settings, out);
  state.mounts.push_back(std::make_unique<Mount>());
  Mount& mount = *state.mounts.front();
  EXPECT_EQ(serviceStatus(state), "waiting for a source");
  mount.handle = static_cast<SocketHandle>(5);
  auto loggedIn = [&mount](std::string mountpoint) {
    ParsedRequest request;
    request.mountpoint = std::move(mountpoint);
    mount.source.request = std::make_unique<const ParsedRequest>(std::move(request));
  };
  loggedIn("MO\nUNT\x01 \x7f\xc3\xa9X");
  EXPECT_EQ(serviceStatus(state), "source MOUNTX live, 0 rovers");
  loggedIn(std::string(100, 'M'));
  EXPECT_EQ(serviceStatus(state), "source " + std::string(64, 'M') + " live, 0 rovers");
  mount.handle = kInvalidSocket;
}

TEST(ServiceStatus, WithDeclaredMountpointsCountsTheLiveOnesAndAllRovers) {
  CasterSettings settings;
  settings.sourcesFile = "sources";
  std::ostream out(nullptr);
  CasterState state(settings, out);
  for (const char* name : {"FARM", "FIELD", "YARD"}) {
    state.mounts.push_back(std::make_unique<Mount>());
    state.mounts.back()->name = name;
  }
  EXPECT_EQ(serviceStatus(state), "0 of 3 mountpoints live, 0 rovers");
  state.mounts[0]->handle = static_cast<SocketHandle>(5);
  state.mounts[2]->handle = static_cast<SocketHandle>(6);
  state.rovers.push_back(std::make_unique<Rover>());
  EXPECT_EQ(serviceStatus(state), "2 of 3 mountpoints live, 1 rover");
  state.mounts.resize(1);
  EXPECT_EQ(serviceStatus(state), "1 of 1 mountpoint live, 1 rover");
  state.mounts[0]->handle = kInvalidSocket;
}

}  // namespace
}  // namespace corvanel::testing
