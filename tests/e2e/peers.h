// NTRIP peers for the end-to-end suites: the requests real peers send, and
// logins over the fixed ports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness.h"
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

}  // namespace corvanel::e2e
