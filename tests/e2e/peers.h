// NTRIP peers for the end-to-end suites: the requests real peers send, and
// logins over the fixed ports.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "net/net.h"
#include "test_support.h"

namespace corvanel::e2e {

using corvanel::testing::Peer;

constexpr std::uint16_t kSourcePort = 1102;
constexpr std::uint16_t kClientPort = 1103;

using corvanel::testing::kGga;
using corvanel::testing::kReply;
using corvanel::testing::kRoverLogin;
using corvanel::testing::kSourceLogin;
using corvanel::testing::randomBytes;

// Connects on the port, sends the login and checks the reply.
inline std::unique_ptr<Peer> logIn(std::uint16_t port,
                                   const std::string& request) {
  auto peer = std::make_unique<Peer>(port);
  EXPECT_TRUE(peer->connected()) << "port " << port;
  EXPECT_TRUE(peer->send(request));
  EXPECT_EQ(peer->receive(kReply.size()), kReply) << "port " << port;
  return peer;
}

// A connection from a loopback address of the test's choosing, so each
// peer has an address of its own, as a reconnecting device would.
inline std::unique_ptr<Peer> connectFrom(const char* localIp, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, localIp, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<Peer>(static_cast<SocketHandle>(fd));
}

// curl as a 2.0 peer, with the arguments. It needs no --http0.9: the
// replies are HTTP/1.1. A proxy in the environment is not asked.
inline std::vector<std::string> curlCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"curl", "-sS", "--noproxy", "*", "-H",
                                      "Ntrip-Version: Ntrip/2.0"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// The peers as an operator would start them.
inline std::vector<std::string> sourceCommand(bool ntrip2) {
  if (!ntrip2) return {"str2str", "-out", "ntrips://:src-pw@127.0.0.1:1102/MOUNT"};
  return curlCommand(
      {"-X", "POST", "-T", "-", "-u", ":src-pw", "http://127.0.0.1:1102/MOUNT"});
}
inline std::vector<std::string> roverCommand(bool ntrip2, const std::string& outFile) {
  if (!ntrip2)
    return {"str2str", "-in", "ntrip://rover:rover-pw@127.0.0.1:1103/MOUNT",
            "-out", "file://" + outFile};
  return curlCommand(
      {"-N", "-u", "rover:rover-pw", "-o", outFile, "http://127.0.0.1:1103/MOUNT"});
}

// gpsd as a rover of ntrip://rover:rover-pw@127.0.0.1:1103/MOUNT (or
// another mountpoint). It fetches the sourcetable first, on a connection
// of its own, and refuses to log in unless the table lists its mountpoint
// in a format it supports.
inline std::unique_ptr<Helper> startGpsd(const std::string& mountpoint = "MOUNT") {
  // gpsd needs a port for its own clients; any free one will do.
  SocketHandle probe = openTcpSocket();
  EXPECT_TRUE(bindAnyIpv4(probe, 0));
  const std::string gpsdPort = std::to_string(localPort(probe));
  closeSocket(probe);
  return std::make_unique<Helper>(std::vector<std::string>{
      "gpsd", "-N", "-n", "-S", gpsdPort,
      "ntrip://rover:rover-pw@127.0.0.1:1103/" + mountpoint});
}

// A folder of its own for what a peer program writes, removed afterwards
// with all it holds.
class ScratchFolder {
 public:
  ScratchFolder() : path_(::mkdtemp(name_) ? name_ : "") {}
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  char name_[32] = "/tmp/corvanel-e2e-XXXXXX";
  std::string path_;
};

// What the rover program has written to its file once it holds size bytes,
// or whatever it held when the wait limit passed.
inline std::string waitForFile(Caster& caster, const std::string& file, std::size_t size) {
  std::string received;
  auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (received.size() < size && std::chrono::steady_clock::now() < deadline) {
    // The program writes its file as data arrives; the relay's log tells
    // when more has gone through.
    int chunks = 0;
    const std::string log = caster.output();
    for (auto at = log.find("Bandwidth size"); at != std::string::npos;
         at = log.find("Bandwidth size", at + 1))
      ++chunks;
    caster.waitFor("Bandwidth size", chunks + 1, std::chrono::milliseconds(200));
    std::ifstream in(file, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), {});
  }
  return received;
}

}  // namespace corvanel::e2e
