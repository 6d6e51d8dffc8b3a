// What the caster learns from the stream and the rover's reports, in-process.
#include <gtest/gtest.h>

#include "caster_fixture.h"
#include "protocol/gnss/rtcm_frames.h"

namespace corvanel::testing {
namespace {

using ObserveCasterTest = CasterTest;

// A base's second: a banner line once, then 1005 and MSM7, relayed unchanged
// however the receives cut them, and the sourcetable then tells where it is.
TEST_F(ObserveCasterTest, StreamFillsTheSourcetableAndPassesUnchanged) {
  start();
  std::unique_ptr<Peer> src, rov;
  loginBoth(src, rov);
  const std::string stream = "GNSS base v2\r\n" +
                             stationFrame(1005, 42, kStationX, kStationY, kStationZ) +
                             typedFrame(1077, 42, 300) + typedFrame(1087, 42, 200);
  // In three pieces, the cuts inside frames.
  for (std::size_t at : {std::size_t{0}, std::size_t{30}, std::size_t{200}}) {
    std::size_t end = at == 200 ? stream.size() : (at == 0 ? 30 : 200);
    std::string piece = stream.substr(at, end - at);
    ASSERT_TRUE(src->send(piece));
    ASSERT_EQ(rov->receive(piece.size()), piece);
  }
  Peer asking(caster_->clientPort());
  ASSERT_TRUE(asking.send("GET / HTTP/1.0\r\n\r\n"));
  std::string table = asking.receiveUntil("ENDSOURCETABLE\r\n");
  EXPECT_NE(table.find("\r\nSTR;MOUNT;MOUNT;RTCM 3;1005,1077,1087;0;GPS+GLO;;;52.37;9.73;0;0;;;B;"
                       "N;0;\r\n"),
            std::string::npos)
      << table;
}

}  // namespace
}  // namespace corvanel::testing
