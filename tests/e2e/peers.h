// NTRIP peers for the end-to-end suites: the requests real peers send, and
// logins over the fixed ports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "harness.h"
#include "test_support.h"

namespace corvanel::e2e {

using corvanel::testing::Peer;

constexpr std::uint16_t kSourcePort = 1102;
constexpr std::uint16_t kClientPort = 1103;

// As RTKLIB's str2str sends them, with the standard credentials.
inline const std::string kSourceLogin =
    "SOURCE src-pw MOUNT\r\nSource-Agent: NTRIP RTKLIB/2.4.3\r\nSTR: \r\n\r\n";
inline const std::string kRoverLogin =
    "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n"
    "Authorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n";  // rover:rover-pw
inline const std::string kReply = "ICY 200 OK\r\n";
inline const std::string kGga =
    "$GNGGA,053913.11,3540.8720000,N,13946.0260000,E,1,00,1.0,2.300,M,"
    "37.700,M,0.0,0000*50\r\n";

inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Connects on the port, sends the login and checks the reply.
inline std::unique_ptr<Peer> logIn(std::uint16_t port,
                                   const std::string& request) {
  auto peer = std::make_unique<Peer>(port);
  EXPECT_TRUE(peer->connected()) << "port " << port;
  EXPECT_TRUE(peer->send(request));
  EXPECT_EQ(peer->receive(kReply.size()), kReply) << "port " << port;
  return peer;
}

}  // namespace corvanel::e2e
