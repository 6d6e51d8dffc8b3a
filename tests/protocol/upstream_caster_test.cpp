// The relay's side of another caster: its address, the request, what its
// answers say, its table's record, and the position report sent to it.
#include <gtest/gtest.h>

#include "protocol/gnss/nmea.h"
#include "protocol/upstream_caster.h"

namespace corvanel {
namespace {

TEST(UpstreamUrl, ReadsHostPortAndMountpointAndNamesWhatIsWrong) {
  struct Case {
    std::string text;
    bool tls;
    std::string host;
    std::uint16_t port;
    std::string mountpoint;
    std::string why;  // empty: it is read
  };
  const Case cases[] = {
      {"http://caster.example.org/RTCM3", false, "caster.example.org", 2101, "RTCM3", ""},
      {"http://10.0.0.2:2102/A_b-1.x", false, "10.0.0.2", 2102, "A_b-1.x", ""},
      {"https://caster.example.org/M", true, "caster.example.org", 443, "M", ""},
      {"https://[2001:db8::1]:8443/M", true, "2001:db8::1", 8443, "M", ""},
      {"http://[::1]/M", false, "::1", 2101, "M", ""},
      {"ftp://host/M", false, "", 0, "", "must be http://HOST[:PORT]/MOUNT"},
      {"http://host", false, "", 0, "", "(no mountpoint)"},
      {"http://host/", false, "", 0, "", "(MOUNT: 1 to 100"},
      {"http://host/a/b", false, "", 0, "", "(MOUNT: 1 to 100"},
      {"http://host/M?x=1", false, "", 0, "", "(MOUNT: 1 to 100"},
      {"http://user:pw@host/M", false, "", 0, "", "must not hold a user or password"},
      {"http://host:0/M", false, "", 0, "", "(a port from 1 to 65535)"},
      {"http://host:65536/M", false, "", 0, "", "(a port from 1 to 65535)"},
      {"http://host:/M", false, "", 0, "", "(a port from 1 to 65535)"},
      {"http://ho st/M", false, "", 0, "", "(a bad host name)"},
      {"http://[zz::1]/M", false, "", 0, "", "(a bad IPv6 address)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    std::optional<UpstreamUrl> url = parseUpstreamUrl(c.text, why);
    if (!c.why.empty()) {
      EXPECT_FALSE(url);
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      continue;
    }
    ASSERT_TRUE(url) << why;
    EXPECT_EQ(url->tls, c.tls);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->mountpoint, c.mountpoint);
  }
  std::string why;
  EXPECT_EQ(upstreamText(*parseUpstreamUrl("http://[::1]:2101/M", why)), "[::1]:2101/M");
}

TEST(UpstreamRequest, SpeaksEachVersionWithBasicCredentials) {
  std::string why;
  const UpstreamUrl url = *parseUpstreamUrl("http://caster.example.org:2102/UP", why);
  EXPECT_EQ(upstreamRequest(url, "/UP", 2, "edge", "pw", "1.2.3"),
            "GET /UP HTTP/1.1\r\nHost: caster.example.org:2102\r\n"
            "Ntrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Corvanel/1.2.3\r\n"
            "Authorization: Basic ZWRnZTpwdw==\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(upstreamRequest(url, "/", 1, "", "", "1.2.3"),
            "GET / HTTP/1.0\r\nUser-Agent: NTRIP Corvanel/1.2.3\r\n\r\n");
  const std::pair<std::string, std::string> rfc4648[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [text, encoded] : rfc4648) EXPECT_EQ(encodeBase64(text), encoded);
}

TEST(UpstreamAnswer, TellsTheStreamFromEachRefusalAndFromGarbage) {
  using Kind = UpstreamAnswer::Kind;
  struct Case {
    std::string bytes;
    Kind kind;
    std::size_t bodyStart;
    bool chunked;
  };
  const std::string ok2 = "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n";
  const std::string chunked2 =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n";
  const Case cases[] = {
      {"ICY 200 OK\r\n\xd3\x00", Kind::streaming, 12, false},
      {"ICY 200 OK\n", Kind::streaming, 11, false},
      {ok2 + "\xd3", Kind::streaming, ok2.size(), false},
      {chunked2, Kind::streaming, chunked2.size(), true},
      {"HTTP/1.1 200 OK\r\nContent-Type: GNSS/sourcetable\r\n\r\nSTR;", Kind::sourcetable, 51,
       false},
      {"SOURCETABLE 200 OK\r\nContent-Length: 9\r\n\r\nSTR;x", Kind::sourcetable, 41, false},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", Kind::unauthorized, 29, false},
      {"HTTP/1.0 404 Not Found\r\n\r\n", Kind::notFound, 26, false},
      {"HTTP/1.1 503 Service Unavailable\r\n\r\n", Kind::otherStatus, 36, false},
      {"ERROR - Bad Password\r\n", Kind::badPassword, 22, false},
      {"ERROR - Mount Point Taken or Invalid\r\n", Kind::otherStatus, 38, false},
      // Not enough yet to tell.
      {"", Kind::incomplete, 0, false},
      {"IC", Kind::incomplete, 0, false},
      {"HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n", Kind::incomplete, 0, false},
      // No caster's answer, as soon as that shows.
      {"SSH-2.0-OpenSSH_9.2\r\n", Kind::garbage, 0, false},
      {"\xd3\x00\x13", Kind::garbage, 0, false},
      {"HTTP/1.1 2x0 OK\r\n\r\n", Kind::garbage, 0, false},
      {"HTTP/1.1 200 OK\r\n" + std::string(kMaxAnswerHeader, 'a'), Kind::garbage, 0, false},
      {"ICY 200 OK" + std::string(kMaxAnswerHeader, ' '), Kind::garbage, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    const UpstreamAnswer answer = classifyUpstreamAnswer(c.bytes);
    EXPECT_EQ(answer.kind, c.kind);
    if (c.kind == Kind::incomplete || c.kind == Kind::garbage) continue;
    EXPECT_EQ(answer.bodyStart, c.bodyStart);
    EXPECT_EQ(answer.chunked, c.chunked);
  }
}

TEST(UpstreamTable, GivesTheMountpointsOwnRecordOnly) {
  const std::string table =
      "CAS;caster.example.org;2101;X;Y;0;DEU;50.0;8.0;0.0.0.0;0;\r\n"
      "STR;UPPER;Other;RTCM 3;;;;;;;;;;;;;;;\r\n"
      "STR;UP;Frankfurt;RTCM 3.3;1004(1);2;GPS;EUREF;DEU;50.09;8.66;0;0;X;none;B;N;5000;\n"
      "ENDSOURCETABLE\r\n";
  EXPECT_EQ(strRecordFor(table, "UP"),
            "UP;Frankfurt;RTCM 3.3;1004(1);2;GPS;EUREF;DEU;50.09;8.66;0;0;X;none;B;N;5000;");
  EXPECT_EQ(strRecordFor(table, "U"), std::nullopt);
  EXPECT_EQ(strRecordFor("", "UP"), std::nullopt);
}

TEST(FixedPosition, IsAGgaSentenceThatReadsBackToThePoint) {
  struct Case {
    double latitude, longitude, height;
    long secondsOfDay;
    std::string time;
  };
  const Case cases[] = {
      {50.0904166, 8.6619444, 152.25, 3723, "010203.00"},
      {-33.8688, -151.2093, -12.5, 86399, "235959.00"},
      {0, 0, 0, 0, "000000.00"},
      {89.99999999999, 179.99999999999, 0, 86400 + 61, "000101.00"},
  };
  for (const Case& c : cases) {
    const std::string sentence = ggaSentenceFor(c.latitude, c.longitude, c.height, c.secondsOfDay);
    SCOPED_TRACE(sentence);
    ASSERT_EQ(sentence.substr(sentence.size() - 2), "\r\n");
    EXPECT_EQ(sentence.substr(0, 17), "$GPGGA," + c.time + ",");
    GgaFix fix;
    ASSERT_EQ(parseNmea(sentence.substr(0, sentence.size() - 2), fix), NmeaResult::gga);
    EXPECT_NEAR(fix.latitude, c.latitude, 1e-6);
    EXPECT_NEAR(fix.longitude, c.longitude, 1e-6);
    EXPECT_NEAR(fix.height, c.height, 1e-3);
    EXPECT_EQ(fix.quality, 1);
  }
}

}  // namespace
}  // namespace corvanel
