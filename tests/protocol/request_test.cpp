/*
 * Checks the functions that judge a raw NTRIP or HTTP request held in one string: where its header
 * ends, whether it logs in a source or a rover, whether it asks for the source table, and why it
 * is refused. The login checks answer with a mountpoint or a yes or no; the refusal functions then
 * name the reason for a request that has failed. Most tests walk a table of cases and print the
 * case name on failure, so one bad row does not hide the next. Requests with a zero byte carry the
 * s suffix, because a plain literal would be cut at that byte. The tests share no state and can
 * run in any order.
 */
#include "protocol/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvanel {
namespace {

using namespace std::string_literals;

// The result is the offset just past the empty line, which is also the header's size. In "SOURCE a
// b\r\n\r\nRTCM" that is 10 + 2 + 2 = 14, the place where the data starts.
TEST(FindHeaderEnd, FindsTheFirstEmptyLine) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::size_t> end;
  };
  // A line may end in CRLF or a bare LF, even mixed within one header, but a CR alone ends
  // nothing. A header cut between the last CR and its LF is still incomplete, so the answer must
  // be asked for again once more bytes are there. An empty line at the very start counts as the
  // end, giving 2 or 1.
  const Case cases[] = {
      {"crlf", "SOURCE a b\r\nX: y\r\n\r\n", 20},
      {"lf", "SOURCE a b\nX: y\n\n", 17},
      {"mixed line ends", "GET / HTTP/1.0\r\n\n", 17},
      {"data after header", "SOURCE a b\r\n\r\nRTCM", 14},
      {"two requests: first ends first", "A\r\n\r\nB\r\n\r\n", 5},
      {"incomplete", "SOURCE a b\r\nX: y\r\n", std::nullopt},
      {"cr only", "SOURCE a b\r\r", std::nullopt},
      {"cut inside the empty line", "SOURCE a b\r\n\r", std::nullopt},
      {"empty", "", std::nullopt},
      {"empty line first", "\r\nSOURCE a b\r\n\r\n", 2},
      {"lone lf first", "\nX", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findHeaderEnd(c.bytes), c.end) << c.name;
  }
}

TEST(DecodeBase64, AcceptsOnlyStrictPaddedBase64) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> decoded;
  };
  // An empty text decodes to an empty string, which is not the same as nullopt. The leftover bits
  // must be zero so that each value has one spelling: with one pad the last character has two
  // spare bits, M is 001100 and passes, N is 001101 and does not. With two pads there are four
  // spare bits, so Q (010000) passes and R (010001) does not.
  const Case cases[] = {
      {"no padding", "dXNlcjpwYXNz", "user:pass"s},
      {"one pad", "dXNlcjpwYXM=", "user:pas"s},
      {"two pads", "dXNlcjpwYQ==", "user:pa"s},
      {"empty", "", ""s},
      {"all alphabet chars", "+/+/", "\xfb\xff\xbf"s},
      {"decodes a zero byte", "dQB4", "u\0x"s},
      {"missing padding", "dXNlcjpwYXM", std::nullopt},
      {"padding in the middle", "dX==cjpw", std::nullopt},
      {"pad then char", "dXN=cjpw", std::nullopt},
      {"three pads", "d===", std::nullopt},
      {"url-safe alphabet", "-_-_", std::nullopt},
      {"space inside", "dXNl cjpw", std::nullopt},
      {"trailing newline", "dXNlcjpwYXNz\n", std::nullopt},
      {"trailing bytes after padding", "dXNlcjpwYQ==AAAA", std::nullopt},
      {"zero byte inside", "dXNl\0jpw"s, std::nullopt},
      {"non-zero leftover bits (one pad)", "dXNlcjpwYXN=", std::nullopt},
      {"non-zero leftover bits (two pads)", "dXNlcjpwYR==", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeBase64(c.text), c.decoded) << c.name;
  }
}

TEST(SecretsEqual, MatchesExactBytesOnly) {
  EXPECT_TRUE(secretsEqual("pass", "pass"));
  EXPECT_TRUE(secretsEqual("", ""));
  EXPECT_FALSE(secretsEqual("pass", "Pass")) << "case";
  EXPECT_FALSE(secretsEqual("pas", "pass")) << "prefix";
  EXPECT_FALSE(secretsEqual("passs", "pass")) << "longer";
  EXPECT_FALSE(secretsEqual("", "pass")) << "empty given";
  // The suffix makes this a string of five bytes. A comparison that stopped at the zero byte would
  // call the two equal, so the length has to count.
  EXPECT_FALSE(secretsEqual("pass\0"s, "pass")) << "trailing zero byte";
}

// A login gives the mountpoint without its leading slash, and everything else gives nullopt. A
// wrong password and a missing mountpoint therefore look alike here; sourceRefusal tells them
// apart.
TEST(SourceLoginTest, ParsesTheSourceLine) {
  const std::string password = "s3cret";
  struct Case {
    const char* name;
    std::string request;
    std::optional<std::string> mountpoint;
  };
  // With two fields after SOURCE the first is the password and the second the mountpoint; later
  // fields are not tried as passwords, so one line allows one guess. With a single field, or with
  // HTTP/1.0 as the second, the field is the mountpoint and the password comes from the Basic
  // credentials, whatever the user name. A zero byte ends what is read: after M it leaves the
  // login standing, before the password it leaves none to compare.
  const Case cases[] = {
      {"rtklib str2str",
       "SOURCE s3cret MOUNT\r\nSource-Agent: NTRIP RTKLIB/2.4.3\r\nSTR: \r\n\r\n",
       "MOUNT"s},
      {"leading slash", "SOURCE s3cret /MOUNT\r\n\r\n", "MOUNT"s},
      {"several blanks and tabs", "SOURCE \t s3cret\t\t/M1  \r\n\r\n", "M1"s},
      {"further fields ignored", "SOURCE s3cret M extra fields\r\n\r\n", "M"s},
      {"lf line ends", "SOURCE s3cret M\n\n", "M"s},
      {"wrong password", "SOURCE wrong M\r\n\r\n", std::nullopt},
      {"password prefix", "SOURCE s3cre M\r\n\r\n", std::nullopt},
      {"password with suffix", "SOURCE s3cretX M\r\n\r\n", std::nullopt},
      {"wrong case", "SOURCE S3CRET M\r\n\r\n", std::nullopt},
      {"lowercase keyword", "source s3cret M\r\n\r\n", std::nullopt},
      {"no mountpoint", "SOURCE s3cret\r\n\r\n", std::nullopt},
      {"mountpoint only a slash", "SOURCE s3cret /\r\n\r\n", std::nullopt},
      {"no blank after keyword", "SOURCEs3cret M\r\n\r\n", std::nullopt},
      {"leading blank", " SOURCE s3cret M\r\n\r\n", std::nullopt},
      {"password only in a later line",
       "SOURCE x M\r\nX-Pass: s3cret\r\n\r\n", std::nullopt},
      {"many guesses in one line", "SOURCE a b c s3cret d\r\n\r\n",
       std::nullopt},
      {"zero byte before the password", "SOURCE \0s3cret M\r\n\r\n"s,
       std::nullopt},
      {"zero byte after the mountpoint", "SOURCE s3cret M\0junk\r\n\r\n"s,
       "M"s},
      {"http request", "GET /M HTTP/1.0\r\n\r\n", std::nullopt},
      {"empty", "", std::nullopt},
      // Some bases name only the mountpoint and send Basic credentials
      // (":s3cret", "base:s3cret", "base:wrong").
      {"mountpoint only, Basic credentials", "SOURCE M\r\nAuthorization: Basic OnMzY3JldA==\r\n\r\n",
       "M"s},
      {"the HTTP way, with a user", "SOURCE /M HTTP/1.0\r\nAuthorization: Basic YmFzZTpzM2NyZXQ=\r\n\r\n",
       "M"s},
      {"Basic credentials with a wrong password",
       "SOURCE M\r\nAuthorization: Basic YmFzZTp3cm9uZw==\r\n\r\n", std::nullopt},
      {"mountpoint only, no credentials", "SOURCE M\r\n\r\n", std::nullopt},
      {"a password on the line wins over credentials",
       "SOURCE wrong M\r\nAuthorization: Basic OnMzY3JldA==\r\n\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sourceLoginTest(c.request, password), c.mountpoint) << c.name;
  }
}

TEST(ClientLoginTest, ChecksBasicCredentials) {
  // dXNlcjpwYXNz is user:pass.
  struct Case {
    const char* name;
    std::string request;
    bool accepted;
  };
  // Header name and scheme match in either case, but the name must start its line and be followed
  // directly by the colon. The first Authorization header decides, so a right one after a wrong
  // one does not help. The decoded bytes are compared whole, which is why user:pass:x and
  // user:pass with a zero byte behind it both fail. A header that comes after a zero byte is not
  // seen.
  const Case cases[] = {
      {"rtklib str2str",
       "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n"
       "Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
       true},
      {"curl",
       "GET /MOUNT HTTP/1.1\r\nHost: 127.0.0.1:1103\r\n"
       "Authorization: Basic dXNlcjpwYXNz\r\nUser-Agent: curl/7.88.1\r\n"
       "Accept: */*\r\n\r\n",
       true},
      {"lowercase header and scheme",
       "GET /M HTTP/1.0\r\nauthorization: basic dXNlcjpwYXNz\r\n\r\n", true},
      {"extra blanks around value",
       "GET /M HTTP/1.0\r\nAuthorization:  Basic \t dXNlcjpwYXNz \r\n\r\n",
       true},
      {"lf line ends", "GET /M HTTP/1.0\nAuthorization: Basic dXNlcjpwYXNz\n\n",
       true},
      {"wrong password (user:pasx)",
       "GET /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXN4\r\n\r\n", false},
      {"wrong user (usex:pass)",
       "GET /M HTTP/1.0\r\nAuthorization: Basic dXNleDpwYXNz\r\n\r\n", false},
      {"no colon (userpass)",
       "GET /M HTTP/1.0\r\nAuthorization: Basic dXNlcnBhc3M=\r\n\r\n", false},
      {"password with colon (user:pass:x)",
       "GET /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNzOng=\r\n\r\n",
       false},
      {"trailing zero byte decoded (user:pass\\0)",
       "GET /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNzAA==\r\n\r\n",
       false},
      {"invalid base64",
       "GET /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz!\r\n\r\n", false},
      {"base64 without padding",
       "GET /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYQ\r\n\r\n", false},
      {"trailing token", "GET /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz x\r\n\r\n",
       false},
      {"other scheme",
       "GET /M HTTP/1.0\r\nAuthorization: Bearer dXNlcjpwYXNz\r\n\r\n", false},
      {"scheme glued to credentials",
       "GET /M HTTP/1.0\r\nAuthorization: BasicdXNlcjpwYXNz\r\n\r\n", false},
      {"no credentials", "GET /M HTTP/1.0\r\nAuthorization: Basic\r\n\r\n",
       false},
      {"no authorization header", "GET /M HTTP/1.0\r\nUser-Agent: x\r\n\r\n",
       false},
      {"header name not at line start",
       "GET /M HTTP/1.0\r\nX-Authorization: Basic dXNlcjpwYXNz\r\n\r\n", false},
      {"blank before colon",
       "GET /M HTTP/1.0\r\nAuthorization : Basic dXNlcjpwYXNz\r\n\r\n", false},
      {"credentials in the request line only",
       "GET /M?Authorization: Basic dXNlcjpwYXNz HTTP/1.0\r\n\r\n", false},
      {"first authorization header wrong",
       "GET /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXN4\r\n"
       "Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
       false},
      {"zero byte before the header",
       "GET /M HTTP/1.0\r\nX: \0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n"s,
       false},
  };
  for (const Case& c : cases) {
    // The expected user and password are the same for each row, so what a row tests lies in its
    // request alone.
    EXPECT_EQ(clientLoginTest(c.request, "user", "pass"), c.accepted) << c.name;
  }
}

// The request line must match exactly: GET, one blank, a single slash, one blank and HTTP/1.0 or
// HTTP/1.1. Credentials play no part, so the table is given out with right, wrong or no
// credentials.
TEST(IsSourcetableRequest, TakesOnlyTheRootPath) {
  struct Case {
    const char* name;
    std::string request;
    bool sourcetable;
  };
  // In the zero byte row the literal is split in two because "\00" would be read as one octal
  // escape and swallow the digit 0 that has to follow the zero byte.
  const Case cases[] = {
      {"gpsd 3.22: HTTP/1.1, no credentials",
       "GET / HTTP/1.1\r\nUser-Agent: NTRIP gpsd/3.22\r\nHost: 127.0.0.1\r\n"
       "Connection: close\r\n\r\n",
       true},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", true},
      {"with right credentials",
       "GET / HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n", true},
      {"with wrong credentials",
       "GET / HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXN4\r\n\r\n", true},
      {"lf line ends", "GET / HTTP/1.1\n\n", true},
      {"a mountpoint", "GET /MOUNT HTTP/1.0\r\n\r\n", false},
      {"double slash", "GET // HTTP/1.0\r\n\r\n", false},
      {"query on root", "GET /? HTTP/1.0\r\n\r\n", false},
      {"no version", "GET /\r\n\r\n", false},
      {"other version", "GET / HTTP/2.0\r\n\r\n", false},
      {"lowercase method", "get / HTTP/1.0\r\n\r\n", false},
      {"other method", "POST / HTTP/1.0\r\n\r\n", false},
      {"two blanks", "GET  / HTTP/1.0\r\n\r\n", false},
      {"trailing blank", "GET / HTTP/1.0 \r\n\r\n", false},
      {"leading blank", " GET / HTTP/1.0\r\n\r\n", false},
      {"root only in a later line", "GET /M HTTP/1.0\r\nGET / HTTP/1.0\r\n\r\n",
       false},
      {"zero byte inside the line", "GET / HTTP/1.\0" "0\r\n\r\n"s, false},
      {"source login", "SOURCE pw /\r\n\r\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSourcetableRequest(c.request), c.sourcetable) << c.name;
  }
}

// Returns an empty string both for a missing header and for one without a value, so a caller
// cannot tell the two apart.
TEST(StrHeaderValue, TakesTheFirstStrHeader) {
  struct Case {
    const char* name;
    std::string request;
    std::string value;
  };
  // Blanks and tabs around the value are trimmed and a zero byte cuts it, but a lone CR or other
  // control byte inside is passed on. The value is therefore not yet fit for a table line;
  // sourcetableRecord drops such bytes when it builds the record.
  const Case cases[] = {
      {"rtklib without fields",
       "SOURCE pw M\r\nSource-Agent: NTRIP RTKLIB/2.4.3\r\nSTR: \r\n\r\n", ""},
      {"fields", "SOURCE pw M\r\nSTR: STR;M;Town;RTCM 3.2\r\n\r\n",
       "STR;M;Town;RTCM 3.2"},
      {"blanks around the value", "SOURCE pw M\r\nSTR:\t a;b \t\r\n\r\n", "a;b"},
      {"lowercase name", "SOURCE pw M\r\nstr: a\r\n\r\n", "a"},
      {"first of two", "SOURCE pw M\r\nSTR: a\r\nSTR: b\r\n\r\n", "a"},
      {"none", "SOURCE pw M\r\nSource-Agent: x\r\n\r\n", ""},
      {"not in the request line", "SOURCE pw STR:x\r\n\r\n", ""},
      {"other header ending in STR", "SOURCE pw M\r\nX-STR: a\r\n\r\n", ""},
      {"cut at a zero byte", "SOURCE pw M\r\nSTR: a\0b\r\n\r\n"s, "a"},
      {"control bytes kept for the builder to judge",
       "SOURCE pw M\r\nSTR: a\rb\x01\r\n\r\n", "a\rb\x01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strHeaderValue(c.request), c.value) << c.name;
  }
}

// The two refusal functions get the request and no password, so they go by its form alone. They
// make sense only after the login test has failed: a request with the right password would be
// named wrongPassword as well.
TEST(Refusal, NamesWhatAFailedRequestWas) {
  struct Case {
    const char* name;
    std::string request;
    bool sourceSide;
    Refusal refusal;
  };
  // The side decides what counts as a login. On the source side a GET is notALogin even with Basic
  // credentials, while an upload by POST or a SOURCE line with credentials is a failed password.
  // On the rover side it is the SOURCE line that is notALogin. Credentials of another scheme, such
  // as Bearer, count as wrong ones and not as missing, and an upload to the root path names no
  // mountpoint, so it is no login at all.
  const Case cases[] = {
      {"source, wrong password", "SOURCE guess MOUNT\r\n\r\n", true,
       Refusal::wrongPassword},
      {"source, no mountpoint", "SOURCE guess\r\n\r\n", true,
       Refusal::notALogin},
      {"source side, http request", "GET / HTTP/1.1\r\n\r\n", true,
       Refusal::notALogin},
      {"source side, tls hello", "\x16\x03\x01\r\n\r\n", true,
       Refusal::notALogin},
      {"source, 2.0 upload with a wrong password",
       "POST /M HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n"
       "Authorization: Basic dXNlcjpQQVNY\r\n\r\n",
       true, Refusal::wrongPassword},
      {"source, 2.0 upload with another scheme",
       "POST /M HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n"
       "Authorization: Bearer x\r\n\r\n",
       true, Refusal::wrongPassword},
      {"source, 2.0 upload without credentials",
       "POST /M HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", true,
       Refusal::noCredentials},
      {"source side, 2.0 upload to the root path",
       "POST / HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n"
       "Authorization: Basic dXNlcjpQQVNY\r\n\r\n",
       true, Refusal::notALogin},
      {"source side, upload without the 2.0 header",
       "POST /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpQQVNY\r\n\r\n", true,
       Refusal::wrongPassword},
      {"source side, SOURCE line with Basic credentials",
       "SOURCE /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpQQVNY\r\n\r\n", true,
       Refusal::wrongPassword},
      {"source side, 2.0 rover request",
       "GET /M HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n"
       "Authorization: Basic dXNlcjpQQVNY\r\n\r\n",
       true, Refusal::notALogin},
      {"rover, wrong credentials",
       "GET /M HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXN4\r\n\r\n", false,
       Refusal::wrongCredentials},
      {"rover, other scheme",
       "GET /M HTTP/1.0\r\nAuthorization: Bearer x\r\n\r\n", false,
       Refusal::wrongCredentials},
      {"rover, no credentials", "GET /M HTTP/1.1\r\nHost: x\r\n\r\n", false,
       Refusal::noCredentials},
      {"rover side, source login", "SOURCE pw M\r\n\r\n", false,
       Refusal::notALogin},
      {"rover side, empty request", "\r\n", false, Refusal::notALogin},
  };
  for (const Case& c : cases) {
    // The flag stands for the port the request came in on; the same GET with Basic credentials is
    // notALogin for one function and wrongCredentials for the other.
    EXPECT_EQ(c.sourceSide ? sourceRefusal(c.request) : clientRefusal(c.request),
              c.refusal)
        << c.name;
  }
}

// Requests that could be read two ways are refused whole, on either side.
TEST(IsMalformedRequest, RefusesRequestsThatMeanTwoThings) {
  // These two lie on either side of the limit on mountpoint length. The leading slash is not
  // counted: "GET /" with 100 letters has a path of 101 bytes and still passes.
  const std::string longest(100, 'M');
  const std::string tooLong(101, 'M');
  struct Case {
    const char* name;
    std::string request;
    bool malformed;
  };
  // A repeated header is harmful only when its values differ. They are compared after trimming, so
  // "5" and "5 " agree, and codings also without regard to case, so chunked and Chunked agree; 5
  // and 50 do not, though one begins with the other. A length beside a coding is accepted. The
  // length limit is for the mountpoint field alone, so a password of 101 bytes on a SOURCE line
  // passes.
  const Case cases[] = {
      {"str2str's source login", "SOURCE pw MOUNT\r\nSource-Agent: NTRIP RTKLIB/2.4.3\r\nSTR: \r\n\r\n",
       false},
      {"str2str's rover login",
       "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP RTKLIB/2.4.3\r\n"
       "Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
       false},
      {"sourcetable", "GET / HTTP/1.0\r\n\r\n", false},
      {"zero byte in a header", "GET /M HTTP/1.0\r\nX: a\0b\r\n\r\n"s, true},
      {"zero byte hiding the password", "SOURCE \0pw M\r\n\r\n"s, true},
      {"zero byte first", "\0\r\n\r\n"s, true},
      {"two codings that disagree",
       "POST /M HTTP/1.1\r\nTransfer-Encoding: identity\r\n"
       "transfer-encoding: chunked\r\n\r\n",
       true},
      {"the same coding twice, cases apart",
       "POST /M HTTP/1.1\r\nTransfer-Encoding: chunked\r\n"
       "Transfer-Encoding: Chunked\r\n\r\n",
       false},
      {"two lengths that disagree",
       "POST /M HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 50\r\n\r\n",
       true},
      {"the same length twice",
       "POST /M HTTP/1.1\r\nContent-Length: 5\r\nContent-Length:5 \r\n\r\n",
       false},
      {"a length and a coding (the coding frames the body)",
       "POST /M HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
       false},
      {"a source mountpoint of 100", "SOURCE pw " + longest + "\r\n\r\n", false},
      {"a source mountpoint of 101", "SOURCE pw /" + tooLong + "\r\n\r\n", true},
      {"a rover mountpoint of 100", "GET /" + longest + " HTTP/1.0\r\n\r\n", false},
      {"a rover mountpoint of 101", "GET /" + tooLong + " HTTP/1.0\r\n\r\n", true},
      {"an upload mountpoint of 101",
       "POST /" + tooLong + " HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", true},
      {"a long password is no mountpoint",
       "SOURCE " + tooLong + " M\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isMalformedRequest(c.request), c.malformed) << c.name;
    // Malformed must win over the other reasons on both sides. The GET with 101 letters would
    // otherwise be notALogin to sourceRefusal, so this shows that the check for it comes first.
    if (c.malformed) {
      EXPECT_EQ(sourceRefusal(c.request), Refusal::malformed) << c.name;
      EXPECT_EQ(clientRefusal(c.request), Refusal::malformed) << c.name;
    }
  }
  // The wording is fixed here, so changing the text means changing this line too.
  EXPECT_EQ(refusalText(Refusal::malformed), "malformed request");
}

}  // namespace
// The path is taken without checking or decoding it, so the result is what the peer wrote and not
// a known mountpoint.
TEST(RequestedMountpoint, IsThePathAsSentWithoutItsSlash) {
  struct Case {
    const char* request;
    const char* mountpoint;
  };
  // A query and percent signs stay as they are, and a path without a slash is taken whole. The
  // root path and a line without any path both give an empty string. Each element is written as
  // Case{...} because a range-for cannot deduce a type from nested bare braces.
  for (const Case& c : {Case{"GET /MOUNT HTTP/1.0\r\n\r\n", "MOUNT"},
                        Case{"GET /OTHER HTTP/1.1\r\nHost: x\r\n\r\n", "OTHER"},
                        Case{"GET MOUNT HTTP/1.0\r\n\r\n", "MOUNT"},
                        Case{"GET /a%20b?x=1 HTTP/1.0\r\n\r\n", "a%20b?x=1"},
                        Case{"GET / HTTP/1.0\r\n\r\n", ""},
                        Case{"GET\r\n\r\n", ""}}) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(requestedMountpoint(c.request), c.mountpoint);
  }
}

}  // namespace corvanel
