// A fleet reconnecting at once finds room in the listen backlog: with
// max_clients above 1, connection requests the caster has not accepted yet
// are all taken by the system; with one rover the classic backlog of 5
// holds. The caster is opened but not serving, so nothing is accepted.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <sstream>
#include <vector>

#include "caster/caster.h"

namespace corvanel {
namespace {

// Starts count non-blocking connections to port on 127.0.0.1, waits up to
// limit for them, and tells how many the system completed.
int connectionsTaken(std::uint16_t port, int count, std::chrono::milliseconds limit) {
  std::vector<pollfd> waits;
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    waits.push_back({fd, POLLOUT, 0});
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int taken = 0;
  for (pollfd& wait : waits) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 1 &&
        (wait.revents & POLLOUT)) {
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(wait.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error == 0) ++taken;
    }
  }
  for (const pollfd& wait : waits) ::close(wait.fd);
  return taken;
}

TEST(ListenBacklog, FitsTheFleet) {
  struct Case {
    std::size_t maxClients;
    int connecting;
    int taken;  // the system completes one more than the backlog
  };
  // A request the backlog has no room for is dropped and retried a second
  // later, and again finds no room: the limit tells them apart without
  // timing anything.
  const Case cases[] = {{1, 20, 6}, {50, 40, 40}};
  for (const Case& c : cases) {
    CasterSettings settings;
    settings.sourcePort = 0;
    settings.clientPort = 0;
    settings.sourcePassword = "src-pw";
    settings.clientUser = "rover";
    settings.clientPassword = "rover-pw";
    settings.maxClients = c.maxClients;
    std::ostringstream out;
    Caster caster(settings, out);
    ASSERT_EQ(caster.open(), std::nullopt) << out.str();
    EXPECT_EQ(connectionsTaken(caster.clientPort(), c.connecting, std::chrono::milliseconds(900)),
              c.taken)
        << "max_clients " << c.maxClients;
  }
}

}  // namespace
}  // namespace corvanel
