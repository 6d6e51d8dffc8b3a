#include "protocol/parsed_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/ntrip2.h"
#include "protocol/peer_text.h"
#include "protocol/request.h"

namespace corvanel {
namespace {

using namespace std::string_literals;

// "user:pass", "base:secret" and "rover:pw" in Base64.
const std::string kUserPass = "Authorization: Basic dXNlcjpwYXNz\r\n";
const std::string kBaseSecret = "Authorization: Basic YmFzZTpzZWNyZXQ=\r\n";
const std::string kVersion2 = "Ntrip-Version: Ntrip/2.0\r\n";

struct Expected {
  RequestKind kind;
  std::string mountpoint;
  bool ntrip2 = false;
  std::optional<std::string> user;  // of valid Basic credentials
  bool hasAuthorization = false;
  bool malformed = false;
  Refusal asSource = Refusal::notALogin;
  Refusal asRover = Refusal::notALogin;
  UploadFraming framing{};
};

struct Case {
  const char* name;
  std::string request;
  Expected expected;
};

TEST(ParseRequest, ReadsEveryKindOfLoginOnce) {
  using K = RequestKind;
  using R = Refusal;
  const Case cases[] = {
      {"1.0 SOURCE line",
       "SOURCE secret /BASE\r\nSource-Agent: NTRIP str2str\r\nSTR: BASE;x\r\n\r\n",
       {K::sourceLine, "BASE", false, std::nullopt, false, false, R::wrongPassword,
        R::notALogin}},
      {"SOURCE line without a mountpoint", "SOURCE secret\r\n\r\n",
       {K::sourceLine, "", false, std::nullopt, false, false, R::notALogin, R::notALogin}},
      {"2.0 upload, chunked, waiting for 100 Continue",
       "POST /BASE HTTP/1.1\r\n" + kVersion2 + kBaseSecret +
           "Transfer-Encoding: gzip, chunked\r\nExpect: 100-Continue\r\n\r\n",
       {K::upload, "BASE", true, "base"s, true, false, R::wrongPassword, R::notALogin,
        UploadFraming{true, true, true}}},
      {"2.0 upload without credentials",
       "POST /BASE HTTP/1.1\r\n" + kVersion2 + "\r\n",
       {K::upload, "BASE", true, std::nullopt, false, false, R::noCredentials,
        R::notALogin, UploadFraming{true, false, false}}},
      {"POST without Ntrip-Version 2.0 is an upload all the same",
       "POST /BASE HTTP/1.0\r\n" + kBaseSecret + "\r\n",
       {K::upload, "BASE", false, "base"s, true, false, R::wrongPassword, R::notALogin,
        UploadFraming{true, false, false}}},
      {"POST line ending in a stray CR is no upload",
       "POST /BASE HTTP/1.1\r\r\n" + kBaseSecret + "\r\n",
       {K::other, "BASE", false, "base"s, true, false, R::notALogin, R::notALogin}},
      {"SOURCE line with only a mountpoint and Basic credentials",
       "SOURCE /BASE HTTP/1.1\r\n" + kBaseSecret + "\r\n",
       {K::sourceLine, "BASE", false, "base"s, true, false, R::wrongPassword, R::notALogin}},
      {"SOURCE line with a password and credentials",
       "SOURCE pw BASE\r\n" + kBaseSecret + "\r\n",
       {K::sourceLine, "BASE", false, "base"s, true, false, R::wrongPassword, R::notALogin}},
      {"GET 1.0 with credentials", "GET /BASE HTTP/1.0\r\n" + kUserPass + "\r\n",
       {K::stream, "BASE", false, "user"s, true, false, R::notALogin,
        R::wrongCredentials}},
      {"GET 2.0", "GET /BASE HTTP/1.1\r\nntrip-version:  ntrip/2.0 \r\n" + kUserPass + "\r\n",
       {K::stream, "BASE", true, "user"s, true, false, R::notALogin, R::wrongCredentials}},
      {"GET without credentials", "GET /BASE HTTP/1.0\r\n\r\n",
       {K::stream, "BASE", false, std::nullopt, false, false, R::notALogin,
        R::noCredentials}},
      {"credentials in bad Base64", "GET /BASE HTTP/1.0\r\nAuthorization: Basic dXNlcjp!\r\n\r\n",
       {K::stream, "BASE", false, std::nullopt, true, false, R::notALogin,
        R::wrongCredentials}},
      {"credentials of another scheme",
       "GET /BASE HTTP/1.0\r\nAuthorization: Bearer dXNlcjpwYXNz\r\n\r\n",
       {K::stream, "BASE", false, std::nullopt, true, false, R::notALogin,
        R::wrongCredentials}},
      {"sourcetable 1.0", "GET / HTTP/1.0\r\n\r\n",
       {K::sourcetable, "", false, std::nullopt, false, false, R::notALogin,
        R::noCredentials}},
      {"sourcetable 2.0", "GET / HTTP/1.1\r\n" + kVersion2 + "\r\n",
       {K::sourcetable, "", true, std::nullopt, false, false, R::notALogin,
        R::noCredentials}},
      {"a zero byte", "GET /BA\0SE HTTP/1.0\r\n\r\n"s,
       {K::stream, "BA", false, std::nullopt, false, true, R::malformed, R::malformed}},
      {"two Content-Lengths that disagree",
       "POST /BASE HTTP/1.1\r\n" + kVersion2 + "Content-Length: 4\r\nContent-Length: 5\r\n\r\n",
       {K::upload, "BASE", true, std::nullopt, false, true, R::malformed, R::malformed,
        UploadFraming{true, false, false}}},
      {"two Transfer-Encodings alike but for case",
       "GET /BASE HTTP/1.0\r\nTransfer-Encoding: chunked\r\ntransfer-encoding: CHUNKED\r\n\r\n",
       {K::stream, "BASE", false, std::nullopt, false, false, R::notALogin,
        R::noCredentials}},
      {"a mountpoint too long", "GET /" + std::string(101, 'M') + " HTTP/1.0\r\n\r\n",
       {K::stream, std::string(101, 'M'), false, std::nullopt, false, true, R::malformed,
        R::malformed}},
      {"not NTRIP at all", "HELLO\r\n\r\n",
       {K::other, "", false, std::nullopt, false, false, R::notALogin, R::notALogin}},
  };
  for (const Case& c : cases) {
    const ParsedRequest parsed = parseRequest(c.request);
    const Expected& e = c.expected;
    EXPECT_EQ(parsed.kind, e.kind) << c.name;
    EXPECT_EQ(parsed.mountpoint, e.mountpoint) << c.name;
    EXPECT_EQ(parsed.ntrip2, e.ntrip2) << c.name;
    EXPECT_EQ(parsed.credentials ? std::optional<std::string>(parsed.credentials->user)
                                 : std::nullopt,
              e.user)
        << c.name;
    EXPECT_EQ(parsed.hasAuthorization, e.hasAuthorization) << c.name;
    EXPECT_EQ(parsed.malformed, e.malformed) << c.name;
    EXPECT_EQ(sourceRefusal(parsed), e.asSource) << c.name;
    EXPECT_EQ(clientRefusal(parsed), e.asRover) << c.name;
    const UploadFraming framing = uploadFraming(parsed);
    EXPECT_EQ(framing.ntrip2, e.framing.ntrip2) << c.name;
    EXPECT_EQ(framing.expectsContinue, e.framing.expectsContinue) << c.name;
    EXPECT_EQ(framing.chunked, e.framing.chunked) << c.name;

    // Every reading of the value is what the functions of the bytes say.
    EXPECT_EQ(parsed.mountpoint, requestedMountpoint(c.request)) << c.name;
    EXPECT_EQ(parsed.ntrip2, isNtrip2Request(c.request)) << c.name;
    EXPECT_EQ(parsed.malformed, isMalformedRequest(c.request)) << c.name;
    EXPECT_EQ(parsed.kind == RequestKind::sourcetable, isSourcetableRequest(c.request))
        << c.name;
    EXPECT_EQ(sourceRefusal(parsed), sourceRefusal(c.request)) << c.name;
    EXPECT_EQ(clientRefusal(parsed), clientRefusal(c.request)) << c.name;
    EXPECT_EQ(parsed.realm, realmFor(c.request)) << c.name;
    EXPECT_EQ(loginDescription("192.0.2.7", parsed, true),
              loginDescription("192.0.2.7", c.request, true))
        << c.name;
    EXPECT_EQ(loginDescription("192.0.2.7", parsed, false),
              loginDescription("192.0.2.7", c.request, false))
        << c.name;
  }
}

TEST(ParseRequest, KeepsTheHeadersLaterStepsRead) {
  const ParsedRequest parsed = parseRequest(
      "GET /BASE HTTP/1.1\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n"
      "Ntrip-GGA: $GPGGA,1*00\r\nNtrip-GGA: $GPGGA,2*00\r\n"
      "STR: one\r\nNtrip-STR: two\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(parsed.userAgent, "NTRIP RTKLIB/2.4.3");
  EXPECT_EQ(parsed.sourceAgent, std::nullopt);
  EXPECT_EQ(parsed.gga, "$GPGGA,1*00");
  EXPECT_EQ(parsed.str, "one");
  EXPECT_EQ(parsed.ntripStr, "two");
  EXPECT_EQ(parsed.contentLength, "0");
  EXPECT_EQ(agentOf(parsed, true), "NTRIP RTKLIB/2.4.3");
  // A 1.0 source offers STR, an upload Ntrip-STR.
  EXPECT_EQ(sourceStrHeader(parsed), "one");
  EXPECT_EQ(parseRequest("GET /BASE HTTP/1.0\r\n\r\n").gga, std::nullopt);
}

TEST(ParseRequest, TestsPasswordsAsTheFunctionsOfTheBytesDo) {
  const std::string source = "SOURCE secret BASE\r\n\r\n";
  const std::string upload = "POST /BASE HTTP/1.1\r\n" + kVersion2 + kBaseSecret + "\r\n";
  const std::string rover = "GET /BASE HTTP/1.0\r\n" + kUserPass + "\r\n";
  const std::string basicSource = "SOURCE BASE\r\n" + kBaseSecret + "\r\n";
  const std::string plainPost = "POST /BASE HTTP/1.0\r\n" + kBaseSecret + "\r\n";
  for (const std::string& request : {source, upload, rover, basicSource, plainPost}) {
    const ParsedRequest parsed = parseRequest(request);
    for (const char* password : {"secret", "wrong", ""}) {
      EXPECT_EQ(sourceLoginTest(parsed, password), sourceLoginTest(request, password));
      EXPECT_EQ(ntrip2SourceLoginTest(parsed, password),
                ntrip2SourceLoginTest(request, password));
    }
    EXPECT_EQ(clientLoginTest(parsed, "user", "pass"), clientLoginTest(request, "user", "pass"));
    EXPECT_EQ(clientLoginTest(parsed, "user", "nope"), clientLoginTest(request, "user", "nope"));
    const std::optional<SourceOffer> offer = sourceOffer(parsed);
    const std::optional<SourceOffer> expected = sourceOffer(request);
    ASSERT_EQ(offer.has_value(), expected.has_value()) << request;
    if (offer) {
      EXPECT_EQ(offer->mountpoint, expected->mountpoint);
      EXPECT_EQ(offer->user, expected->user);
      EXPECT_EQ(offer->password, expected->password);
    }
  }
  EXPECT_EQ(sourceLoginTest(parseRequest(source), "secret"), "BASE");
  EXPECT_EQ(ntrip2SourceLoginTest(parseRequest(upload), "secret"), "BASE");
  EXPECT_EQ(sourceLoginTest(parseRequest(basicSource), "secret"), "BASE");
  EXPECT_EQ(ntrip2SourceLoginTest(parseRequest(plainPost), "secret"), "BASE");
  EXPECT_TRUE(clientLoginTest(parseRequest(rover), "user", "pass"));
}

}  // namespace
}  // namespace corvanel
