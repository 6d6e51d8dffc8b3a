#include "protocol/peer_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanel {
namespace {

using namespace std::string_literals;

TEST(EscapeForLog, KeepsEachPeerTextOnOneQuotedLine) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain", "NTRIP RTKLIB/2.4.3", 64, "NTRIP RTKLIB/2.4.3"},
      {"forged line", "x\r\n2026-01-01T00:00:00.000Z source login OK", 64,
       "x\\x0d\\x0a2026-01-01T00:00:00.000Z source login OK"},
      {"journal priority forged", "\n<3>boom", 64, "\\x0a<3>boom"},
      {"terminal escape", "\x1b[2J", 64, "\\x1b[2J"},
      {"quote and backslash", "a\"b\\c", 64, "a\\\"b\\\\c"},
      {"zero byte and DEL", "a\0b\x7f"s, 64, "a\\x00b\\x7f"},
      {"bytes above ASCII", "\xc3\xa9", 64, "\\xc3\\xa9"},
      {"cut", std::string(100, 'a'), 10, "aaaaaaaaaa..."},
      {"exactly the limit", std::string(10, 'a'), 10, "aaaaaaaaaa"},
      {"an escape is never cut in two", "aaaaaaaa\n", 10, "aaaaaaaa..."},
      {"empty", "", 64, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeForLog(c.text, c.limit), c.escaped) << c.name;
  }
}

TEST(LoginDescription, NamesAddressMountpointUserAgentAndVersionNeverASecret) {
  struct Case {
    const char* name;
    std::string request;
    bool source;
    std::string description;
  };
  const Case cases[] = {
      {"str2str source",
       "SOURCE src-pw MOUNT\r\nSource-Agent: NTRIP RTKLIB/2.4.3\r\nSTR: \r\n\r\n",
       true,
       "address=192.0.2.7:5000 mountpoint=\"MOUNT\" "
       "agent=\"NTRIP RTKLIB/2.4.3\" ntrip=1.0"},
      {"source with a slash and blanks", "SOURCE  src-pw   /MOUNT\r\n\r\n", true,
       "address=192.0.2.7:5000 mountpoint=\"MOUNT\" agent=\"\" ntrip=1.0"},
      {"2.0 upload: its Basic user is not shown",
       "POST /MOUNT HTTP/1.1\r\nAuthorization: Basic dXNlcjpzcmMtcHc=\r\n"
       "User-Agent: curl/7.88.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n",
       true,
       "address=192.0.2.7:5000 mountpoint=\"MOUNT\" agent=\"curl/7.88.1\" "
       "ntrip=2.0"},
      {"str2str rover",
       "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n"
       "Authorization: Basic cm92ZXI6cm92ZXItcHc=\r\n\r\n",
       false,
       "address=192.0.2.7:5000 mountpoint=\"MOUNT\" user=\"rover\" "
       "agent=\"NTRIP RTKLIB/2.4.3\" ntrip=1.0"},
      {"2.0 rover",
       "GET /MOUNT HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
       "cm92ZXI6cm92ZXItcHc=\r\nUser-Agent: curl/7.88.1\r\n"
       "Ntrip-Version: Ntrip/2.0\r\n\r\n",
       false,
       "address=192.0.2.7:5000 mountpoint=\"MOUNT\" user=\"rover\" "
       "agent=\"curl/7.88.1\" ntrip=2.0"},
      {"rover without credentials", "GET /MOUNT HTTP/1.0\r\n\r\n", false,
       "address=192.0.2.7:5000 mountpoint=\"MOUNT\" user=\"\" agent=\"\" "
       "ntrip=1.0"},
      {"hostile agent and mountpoint",
       "GET /M\x1b\"X HTTP/1.0\r\nUser-Agent: " + std::string(80, 'A') +
           "\r\n\r\n",
       false,
       "address=192.0.2.7:5000 mountpoint=\"M\\x1b\\\"X\" user=\"\" agent=\"" +
           std::string(64, 'A') + "...\" ntrip=1.0"},
  };
  for (const Case& c : cases) {
    const std::string description =
        loginDescription("192.0.2.7:5000", c.request, c.source);
    EXPECT_EQ(description, c.description) << c.name;
    EXPECT_EQ(description.find("src-pw"), std::string::npos) << c.name;
    EXPECT_EQ(description.find("rover-pw"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace corvanel
