#include "links.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "failure.h"

namespace corvanel::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kSourcePort = 1102;
constexpr std::uint16_t kClientPort = 1103;
constexpr std::chrono::seconds kStartLimit(10);

const char kSourcePassword[] = "bench-src";
const char kClientUser[] = "bench";
const char kClientPassword[] = "bench-rover";

void expectReply(int fd, const std::string& expected, const char* who) {
  std::string got(expected.size(), '\0');
  readExact(fd, got.data(), got.size());
  if (got != expected) fail(std::string(who) + " login got an unexpected reply");
}

std::string base64(const std::string& text) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto byte = [&](std::size_t i) -> unsigned {
    return static_cast<unsigned char>(text[i]);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    unsigned bits = byte(i) << 16;
    if (i + 1 < text.size()) bits |= byte(i + 1) << 8;
    if (i + 2 < text.size()) bits |= byte(i + 2);
    out += kDigits[bits >> 18 & 63];
    out += kDigits[bits >> 12 & 63];
    out += i + 1 < text.size() ? kDigits[bits >> 6 & 63] : '=';
    out += i + 2 < text.size() ? kDigits[bits & 63] : '=';
  }
  return out;
}

// Connects to a port a freshly started child is about to listen on.
Fd connectOnceListening(std::uint16_t port, Child& child, const char* name) {
  auto deadline = Clock::now() + kStartLimit;
  for (;;) {
    if (std::optional<Fd> fd = tryConnect(port)) return std::move(*fd);
    if (std::optional<int> status = child.ended())
      fail(std::string(name) + " exited with status " + std::to_string(*status) +
           (*status == 127 ? " (not found?)" : "") +
           " before listening on port " + std::to_string(port));
    if (Clock::now() > deadline)
      fail(std::string(name) + " did not listen on port " +
           std::to_string(port) + " in time");
    ::poll(nullptr, 0, 5);
  }
}

std::unique_ptr<Link> openDirect() {
  auto link = std::make_unique<Link>();
  std::uint16_t port = 0;
  link->listener = listenOnLoopback(0, &port);
  std::optional<Fd> source = tryConnect(port);
  if (!source) fail("cannot connect to the direct listener");
  link->source = std::move(*source);
  link->rover = acceptWithin(link->listener.get(), kStartLimit);
  return link;
}

std::unique_ptr<Link> openSocat(const RelayPrograms& programs) {
  auto link = std::make_unique<Link>();
  std::uint16_t roverPort = 0;
  link->listener = listenOnLoopback(0, &roverPort);
  // socat's own listening port: one the system hands out, released again.
  std::uint16_t socatPort = 0;
  listenOnLoopback(0, &socatPort);
  // nodelay on the way out, as Corvanel has towards its rover, so that
  // Nagle's algorithm does not decide the comparison.
  link->relay.emplace(
      std::vector<std::string>{
          programs.socat, "-b", "2048",
          "TCP-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,reuseaddr",
          "TCP:127.0.0.1:" + std::to_string(roverPort) + ",nodelay"},
      std::vector<std::pair<std::string, std::string>>{},
      programs.workDir + "/socat.log");
  link->source = connectOnceListening(socatPort, *link->relay, "socat");
  link->rover = acceptWithin(link->listener.get(), kStartLimit);
  return link;
}

std::unique_ptr<Link> openCorvanel(const RelayPrograms& programs) {
  auto link = std::make_unique<Link>();
  link->relay.emplace(
      std::vector<std::string>{programs.corvanel},
      std::vector<std::pair<std::string, std::string>>{
          {"CORVANEL_SOURCE_PASSWORD", kSourcePassword},
          {"CORVANEL_CLIENT_USER", kClientUser},
          {"CORVANEL_CLIENT_PASSWORD", kClientPassword}},
      programs.workDir + "/corvanel.log");
  const std::string reply = "ICY 200 OK\r\n";
  link->source = connectOnceListening(kSourcePort, *link->relay, "corvanel");
  std::string login = std::string("SOURCE ") + kSourcePassword +
                      " /BENCH\r\nSource-Agent: NTRIP relay_bench\r\n\r\n";
  writeAll(link->source.get(), login.data(), login.size());
  expectReply(link->source.get(), reply, "source");
  std::optional<Fd> rover = tryConnect(kClientPort);
  if (!rover) fail("cannot connect to corvanel's client port");
  link->rover = std::move(*rover);
  std::string request =
      "GET /BENCH HTTP/1.0\r\nUser-Agent: NTRIP relay_bench\r\n"
      "Authorization: Basic " +
      base64(std::string(kClientUser) + ":" + kClientPassword) + "\r\n\r\n";
  writeAll(link->rover.get(), request.data(), request.size());
  expectReply(link->rover.get(), reply, "rover");
  return link;
}

}  // namespace

std::unique_ptr<Link> openLink(Mode mode, const RelayPrograms& programs) {
  switch (mode) {
    case Mode::direct:
      return openDirect();
    case Mode::socat:
      return openSocat(programs);
    case Mode::corvanel:
      break;
  }
  return openCorvanel(programs);
}

}  // namespace corvanel::bench
