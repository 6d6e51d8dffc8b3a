// A fleet reconnecting at once on the real binary: rovers with accounts of
// their own in a clients file (SHA-512, every one hashed: a fresh caster),
// each from an address of its own, and a farm's devices behind one router.
// Like most NTRIP clients a rover whose connection closes unanswered would
// try again 10 s later; every rover must stream before that retry is due,
// so none may be closed unanswered. Runs in a network namespace of its own
// (in_private_net.sh), where every 127.x address is the test's to bind.
#include <crypt.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "caster/accounts/accounts_fixture.h"
#include "harness.h"
#include "peers.h"

namespace corvanel::e2e {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// When a rover closed unanswered would try again.
constexpr auto kRetryAfter = 10s;

std::string sha512Of(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt)) return {};
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_rn(password.c_str(), salt, data.get(), sizeof *data);
  return hash && hash[0] != '*' ? hash : std::string();
}

struct Rover {
  std::string address;
  std::string login;
  int fd = -1;
  bool sent = false;
  bool streaming = false;
  std::string got;
};

bool startConnection(Rover& rover) {
  rover.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, rover.address.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(kClientPort);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(rover.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
  return ::connect(rover.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 ||
         errno == EINPROGRESS;
}

struct StormResult {
  std::size_t streaming = 0;
  std::size_t closedUnanswered = 0;
  double seconds = 0;
};

// Every rover connects and sends its login at once; each is watched until
// it streams or its connection ends, for as long as its retry would wait.
StormResult storm(std::vector<Rover>& rovers) {
  StormResult result;
  const auto began = SteadyClock::now();
  for (Rover& rover : rovers) {
    if (!startConnection(rover)) {
      ++result.closedUnanswered;
      ::close(rover.fd);
      rover.fd = -1;
    }
  }
  std::vector<pollfd> waits;
  std::vector<Rover*> watched;
  while (SteadyClock::now() - began < kRetryAfter) {
    waits.clear();
    watched.clear();
    for (Rover& rover : rovers) {
      if (rover.streaming || rover.fd == -1) continue;
      waits.push_back({rover.fd, static_cast<short>(rover.sent ? POLLIN : POLLOUT), 0});
      watched.push_back(&rover);
    }
    if (waits.empty()) break;
    ::poll(waits.data(), waits.size(), 50);
    for (std::size_t i = 0; i < waits.size(); ++i) {
      Rover& rover = *watched[i];
      if (waits[i].revents == 0) continue;
      bool ended = false;
      if (!rover.sent) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(rover.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        ended = error != 0 || ::send(rover.fd, rover.login.data(), rover.login.size(),
                                     MSG_NOSIGNAL) != static_cast<ssize_t>(rover.login.size());
        rover.sent = !ended;
      } else {
        char buffer[256];
        const ssize_t n = ::recv(rover.fd, buffer, sizeof buffer, 0);
        ended = n <= 0;
        if (n > 0) rover.got.append(buffer, static_cast<std::size_t>(n));
        if (rover.got.rfind(kReply, 0) == 0) {
          rover.streaming = true;
          ++result.streaming;
        }
      }
      if (ended) {
        ++result.closedUnanswered;
        ::close(rover.fd);
        rover.fd = -1;
      }
    }
  }
  result.seconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
  for (Rover& rover : rovers)
    if (rover.fd != -1) ::close(rover.fd);
  return result;
}

struct StormKind {
  const char* name;
  int rovers;
  int accounts;
  // Whether every rover has an address of its own, or all share one.
  bool ownAddresses;
};

class StormE2e : public ::testing::TestWithParam<StormKind> {};

TEST_P(StormE2e, EveryRoverStreamsBeforeItsFirstRetry) {
  if (!std::getenv("CORVANEL_PRIVATE_NET"))
    GTEST_SKIP() << "runs in a network namespace of its own: ctest -R storm";
  const StormKind kind = GetParam();
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string file = folder.path() + "/clients";
  {
    std::vector<std::string> hashes(static_cast<std::size_t>(kind.accounts));
    std::vector<std::thread> hashers;
    for (int t = 0; t < 2; ++t)
      hashers.emplace_back([&, t] {
        for (int i = t; i < kind.accounts; i += 2)
          hashes[static_cast<std::size_t>(i)] = sha512Of("pw" + std::to_string(i));
      });
    for (std::thread& hasher : hashers) hasher.join();
    std::ofstream out(file);
    for (int i = 0; i < kind.accounts; ++i) {
      ASSERT_FALSE(hashes[static_cast<std::size_t>(i)].empty());
      out << "device" << i << ":" << hashes[static_cast<std::size_t>(i)] << "\n";
    }
  }
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  Caster caster({"--clients-file", file, "--max-clients", std::to_string(kind.rovers)});
  ASSERT_TRUE(caster.waitFor("waitting sources connected")) << caster.output() << caster.errors();
  // Rovers are taken while a base is there.
  auto base = logIn(kSourcePort, kSourceLogin);

  std::vector<Rover> rovers(static_cast<std::size_t>(kind.rovers));
  for (int i = 0; i < kind.rovers; ++i) {
    const int account = i % kind.accounts;
    Rover& rover = rovers[static_cast<std::size_t>(i)];
    rover.address = kind.ownAddresses ? "127.1." + std::to_string(i / 250) + "." +
                                            std::to_string(i % 250 + 1)
                                      : std::string("127.0.0.9");
    rover.login = "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP storm\r\nAuthorization: Basic " +
                  testing::base64("device" + std::to_string(account) + ":pw" +
                                  std::to_string(account)) +
                  "\r\n\r\n";
  }
  const StormResult result = storm(rovers);
  std::cout << "[ storm ] " << kind.name << ": " << result.streaming << " of " << kind.rovers
            << " streaming after " << result.seconds << " s, " << result.closedUnanswered
            << " closed unanswered\n";
  EXPECT_EQ(result.streaming, rovers.size());
  EXPECT_EQ(result.closedUnanswered, 0u);
  EXPECT_EQ(caster.output().find("too many logins"), std::string::npos) << caster.output();
}

INSTANTIATE_TEST_SUITE_P(
    Storms, StormE2e,
    ::testing::Values(StormKind{"FleetOnAccountsOfItsOwn", 300, 300, true},
                      StormKind{"FarmBehindOneRouter", 50, 50, false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace corvanel::e2e
