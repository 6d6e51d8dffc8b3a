#include "protocol/ntrip2.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "protocol/request.h"
#include "protocol/sourcetable.h"

namespace corvanel {
namespace {

using namespace std::string_literals;

// What curl 7.88.1 sends, measured on loopback (Host as on the caster's
// ports). As a base, `curl -X POST -T - -H 'Ntrip-Version: Ntrip/2.0'
// -u :PASS`: the user name is empty, the body chunked, and it waits for a
// 100 Continue before sending it.
const std::string kCurlBase =
    "POST /MOUNT HTTP/1.1\r\nHost: 127.0.0.1:1102\r\n"
    "Authorization: Basic OlBBU1M=\r\nUser-Agent: curl/7.88.1\r\n"
    "Accept: */*\r\nTransfer-Encoding: chunked\r\n"
    "Ntrip-Version: Ntrip/2.0\r\nExpect: 100-continue\r\n\r\n";
// As a rover, `curl -N -H 'Ntrip-Version: Ntrip/2.0' -u USER:PASS`.
const std::string kCurlRover =
    "GET /MOUNT HTTP/1.1\r\nHost: 127.0.0.1:1103\r\n"
    "Authorization: Basic VVNFUjpQQVNT\r\nUser-Agent: curl/7.88.1\r\n"
    "Accept: */*\r\nNtrip-Version: Ntrip/2.0\r\n\r\n";
// A 2.0 uploader as their code writes it: a user name, an STR record, and
// the version header before the credentials. dXNlcjpQQVNT is user:PASS.
const std::string kUploader =
    "POST /MOUNT HTTP/1.1\r\nHost: caster.example\r\n"
    "Ntrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Uploader/1.0\r\n"
    "Authorization: Basic dXNlcjpQQVNT\r\n"
    "Ntrip-STR: STR;BASE;Town;RTCM 3.2\r\n"
    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

TEST(IsNtrip2Request, OnlyTheVersionHeaderDecides) {
  struct Case {
    const char* name;
    // A std::string, not a C string, because one row holds a zero byte; its literal needs the s
    // suffix, or the text would end at that byte.
    std::string request;
    bool ntrip2;
  };
  // The HTTP version has no say: 1.0 with the header is 2.0, and 1.1 without it is not. The value
  // must match as a whole apart from case and the blanks around it, so 2.01 and a bare 2 both
  // fail. With two version headers the first one counts, and nothing after a zero byte is read.
  const Case cases[] = {
      {"curl base", kCurlBase, true},
      {"curl rover", kCurlRover, true},
      {"uploader", kUploader, true},
      {"HTTP/1.0 request line with the header",
       "GET /M HTTP/1.0\r\nNtrip-Version: Ntrip/2.0\r\n\r\n", true},
      {"name and value in other case",
       "GET /M HTTP/1.1\r\nNTRIP-VERSION: ntrip/2.0\r\n\r\n", true},
      {"blanks around the value",
       "GET /M HTTP/1.1\r\nNtrip-Version:\t Ntrip/2.0 \t\r\n\r\n", true},
      {"lf line ends", "GET /M HTTP/1.1\nNtrip-Version: Ntrip/2.0\n\n", true},
      {"gpsd 3.22: HTTP/1.1 without the header",
       "GET / HTTP/1.1\r\nUser-Agent: NTRIP gpsd/3.22\r\nHost: 127.0.0.1\r\n"
       "Connection: close\r\n\r\n",
       false},
      {"curl without the header",
       "GET /MOUNT HTTP/1.1\r\nHost: 127.0.0.1:1103\r\n"
       "Authorization: Basic dXNlcjpwYXNz\r\nUser-Agent: curl/7.88.1\r\n"
       "Accept: */*\r\n\r\n",
       false},
      {"str2str source", "SOURCE pw MOUNT\r\nSTR: \r\n\r\n", false},
      {"version 1.0", "GET /M HTTP/1.1\r\nNtrip-Version: Ntrip/1.0\r\n\r\n",
       false},
      {"version text longer",
       "GET /M HTTP/1.1\r\nNtrip-Version: Ntrip/2.01\r\n\r\n", false},
      {"version without minor",
       "GET /M HTTP/1.1\r\nNtrip-Version: Ntrip/2\r\n\r\n", false},
      {"blank inside the value",
       "GET /M HTTP/1.1\r\nNtrip-Version: Ntrip/ 2.0\r\n\r\n", false},
      {"other header ending in the name",
       "GET /M HTTP/1.1\r\nX-Ntrip-Version: Ntrip/2.0\r\n\r\n", false},
      {"only in the request line", "GET /Ntrip-Version:Ntrip/2.0 HTTP/1.1\r\n\r\n",
       false},
      {"first of two headers decides",
       "GET /M HTTP/1.1\r\nNtrip-Version: Ntrip/1.0\r\n"
       "Ntrip-Version: Ntrip/2.0\r\n\r\n",
       false},
      {"after a zero byte",
       "GET /M HTTP/1.1\r\nX: \0\r\nNtrip-Version: Ntrip/2.0\r\n\r\n"s, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isNtrip2Request(c.request), c.ntrip2) << c.name;
  }
}

TEST(Ntrip2SourceLoginTest, TakesThePasswordOfAnUpload) {
  struct Case {
    const char* name;
    std::string request;
    std::optional<std::string> mountpoint;
  };
  const std::string version = "Ntrip-Version: Ntrip/2.0\r\n";
  const Case cases[] = {
      {"curl: empty user name", kCurlBase, "MOUNT"s},
      {"uploader: user name not examined", kUploader, "MOUNT"s},
      {"HTTP/1.0",
       "POST /M HTTP/1.0\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       "M"s},
      {"second slash kept, as in a SOURCE line",
       "POST //M HTTP/1.1\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       "/M"s},
      {"wrong password (user:PASX)",
       "POST /M HTTP/1.1\r\n" + version +
           "Authorization: Basic dXNlcjpQQVNY\r\n\r\n",
       std::nullopt},
      {"password prefix (:PAS)",
       "POST /M HTTP/1.1\r\n" + version + "Authorization: Basic OlBBUw==\r\n\r\n",
       std::nullopt},
      {"password given as the user name (PASS:)",
       "POST /M HTTP/1.1\r\n" + version + "Authorization: Basic UEFTUzo=\r\n\r\n",
       std::nullopt},
      {"no colon (PASS)",
       "POST /M HTTP/1.1\r\n" + version + "Authorization: Basic UEFTUw==\r\n\r\n",
       std::nullopt},
      {"empty password (user:)",
       "POST /M HTTP/1.1\r\n" + version + "Authorization: Basic dXNlcjo=\r\n\r\n",
       std::nullopt},
      {"no credentials", "POST /M HTTP/1.1\r\n" + version + "\r\n", std::nullopt},
      // Some bases post with Basic credentials and no version header.
      {"without the version header",
       "POST /M HTTP/1.0\r\nAuthorization: Basic OlBBU1M=\r\n\r\n", "M"s},
      {"GET", "GET /M HTTP/1.1\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       std::nullopt},
      {"lowercase method",
       "post /M HTTP/1.1\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       std::nullopt},
      {"root path: no mountpoint",
       "POST / HTTP/1.1\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       std::nullopt},
      {"path without slash",
       "POST M HTTP/1.1\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       std::nullopt},
      {"two spaces",
       "POST  /M HTTP/1.1\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       std::nullopt},
      {"tab in the path",
       "POST /M\tX HTTP/1.1\r\n" + version +
           "Authorization: Basic OlBBU1M=\r\n\r\n",
       std::nullopt},
      {"other HTTP version",
       "POST /M HTTP/2.0\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       std::nullopt},
      {"trailing field",
       "POST /M HTTP/1.1 x\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       std::nullopt},
      {"SOURCE line with the header",
       "SOURCE PASS M\r\n" + version + "Authorization: Basic OlBBU1M=\r\n\r\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ntrip2SourceLoginTest(c.request, "PASS"), c.mountpoint) << c.name;
  }
  // Credentials split at the first colon, so a password may hold one
  // (dTpQQTpTUw== is u:PA:SS).
  EXPECT_EQ(ntrip2SourceLoginTest("POST /M HTTP/1.1\r\n" + version +
                                      "Authorization: Basic dTpQQTpTUw==\r\n\r\n",
                                  "PA:SS"),
            "M"s);
  // An empty password never logs in, whatever the setting (dXNlcjo= is
  // user:).
  EXPECT_EQ(ntrip2SourceLoginTest("POST /M HTTP/1.1\r\n" + version +
                                      "Authorization: Basic dXNlcjo=\r\n\r\n",
                                  ""),
            std::nullopt);
}

TEST(Ntrip2Headers, StrAndChunkedUpload) {
  // The 2.0 record feeds the table exactly as a 1.0 STR header would.
  EXPECT_EQ(ntripStrHeaderValue(kUploader), "STR;BASE;Town;RTCM 3.2");
  // Both header forms are run through the same table function, so the test holds whatever layout
  // that function gives a record.
  EXPECT_EQ(sourcetableRecord("MOUNT", ntripStrHeaderValue(kUploader)),
            sourcetableRecord("MOUNT", strHeaderValue(
                                           "SOURCE p MOUNT\r\n"
                                           "STR: STR;BASE;Town;RTCM 3.2\r\n\r\n")));
  // A request without the header gives an empty string, not an error.
  EXPECT_EQ(ntripStrHeaderValue(kCurlBase), "");
  EXPECT_EQ(ntripStrHeaderValue("POST /M HTTP/1.1\r\nSTR: a\r\n\r\n"), "")
      << "a 1.0 STR header is not the 2.0 one";

  struct Case {
    const char* name;
    std::string request;
    bool chunked;
  };
  // Codings are listed in the order they were applied, so only the last one frames the bytes on
  // the wire: "gzip , chunked" arrives in chunks, "chunked, gzip" does not. The name must match as
  // a whole word, in any case.
  const Case cases[] = {
      {"curl", kCurlBase, true},
      {"uploader", kUploader, true},
      {"other case and blanks",
       "POST /M HTTP/1.1\r\ntransfer-encoding: \tChunked \r\n\r\n", true},
      {"chunked last of several codings",
       "POST /M HTTP/1.1\r\nTransfer-Encoding: gzip , chunked\r\n\r\n", true},
      {"chunked not last",
       "POST /M HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", false},
      {"other coding", "POST /M HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n",
       false},
      {"longer word", "POST /M HTTP/1.1\r\nTransfer-Encoding: chunkedx\r\n\r\n",
       false},
      {"no header: raw body", "POST /M HTTP/1.1\r\nContent-Length: 5\r\n\r\n",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isChunkedUpload(c.request), c.chunked) << c.name;
  }
}

TEST(Ntrip2UploadFraming, SaysHowTheUploadIsAnsweredAndFramed) {
  struct Case {
    const char* name;
    std::string request;
    bool expectsContinue;
    bool chunked;
  };
  // The two flags are independent, and the rows show all four combinations: curl sets both, the
  // uploader only chunked, the third row only the expectation, the last two neither.
  const Case cases[] = {
      {"curl", kCurlBase, true, true},
      {"uploader", kUploader, false, true},
      {"other case and blanks",
       "POST /M HTTP/1.1\r\nexpect: \t100-Continue \r\n\r\n", true, false},
      {"another expectation", "POST /M HTTP/1.1\r\nExpect: 200-ok\r\n\r\n",
       false, false},
      {"raw body, no expectation",
       "POST /M HTTP/1.1\r\nContent-Length: 5\r\n\r\n", false, false},
  };
  for (const Case& c : cases) {
    UploadFraming framing = ntrip2UploadFraming(c.request);
    // True even for the rows that carry no version header: this function does not look for one, so
    // a caller has to settle with isNtrip2Request whether the request is 2.0 before relying on the
    // flag.
    EXPECT_TRUE(framing.ntrip2) << c.name;
    EXPECT_EQ(framing.expectsContinue, c.expectsContinue) << c.name;
    EXPECT_EQ(framing.chunked, c.chunked) << c.name;
  }
  EXPECT_FALSE(UploadFraming().ntrip2) << "a 1.0 source's framing";
}

// The realm is text from the client that ends up between double quotes in a reply header. A quote
// left in it would close the value early, and a line end could start a header of the client's
// choosing.
TEST(RealmFor, CannotLeaveItsQuotes) {
  struct Case {
    const char* name;
    std::string request;
    std::string realm;
  };
  // Unwanted bytes are left out, not escaped, and the rest closes up: the two bytes of the
  // u-umlaut vanish and /Zrich remains. A blank, tab included, ends the path instead, and so does
  // a zero byte. A request line without a path gives an empty realm.
  const Case cases[] = {
      {"curl rover", kCurlRover, "/MOUNT"},
      {"upload", kCurlBase, "/MOUNT"},
      {"query kept", "GET /M?a=b&c HTTP/1.1\r\n\r\n", "/M?a=b&c"},
      {"quote and backslash dropped", "GET /a\"b\\\"c HTTP/1.1\r\n\r\n", "/abc"},
      {"control bytes and DEL dropped", "GET /a\rb\x01\x7f HTTP/1.1\r\n\r\n",
       "/ab"},
      {"bytes outside ASCII dropped", "GET /Z\xc3\xbcrich HTTP/1.1\r\n\r\n",
       "/Zrich"},
      {"cut at a zero byte", "GET /ab\0c HTTP/1.1\r\n\r\n"s, "/ab"},
      {"path ends at a blank", "GET /a\tb HTTP/1.1\r\n\r\n", "/a"},
      {"no path", "GET\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(realmFor(c.request), c.realm) << c.name;
  }
}

TEST(HttpDate, FormatsImfFixdate) {
  struct Case {
    // Wider than a 32-bit time_t, so the table can hold the late dates on every platform and the
    // loop can pick out those that fit.
    long long time;
    const char* date;
  };
  // The rows sit on the edges of the calendar. 2000 is a leap year because 400 divides it, while
  // 2100 is not: 4107456000 is 28 February, and 86400 seconds later it is 1 March. 2147483648 is
  // one past the largest signed 32-bit value. -1 must round down to the day before the epoch;
  // division that cuts towards zero would land on 1 January with a negative time.
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1797332539, "Tue, 15 Dec 2026 11:02:19 GMT"},
      {1735689599, "Tue, 31 Dec 2024 23:59:59 GMT"},
      {1709164800, "Thu, 29 Feb 2024 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4107456000, "Sun, 28 Feb 2100 00:00:00 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    // A 32-bit time_t (armhf) ends in 2038; later dates cannot be asked for.
    if (c.time > std::numeric_limits<std::time_t>::max()) continue;
    EXPECT_EQ(httpDate(static_cast<std::time_t>(c.time)), c.date) << c.time;
  }
}

TEST(Ntrip2Replies, ExactBytes) {
  // A fixed date makes the replies the same on every run.
  const std::string date = "Tue, 15 Dec 2026 11:02:19 GMT";
  // The three headers that open each reply below except the 100 Continue, in this order; a new
  // server version has to be entered here too.
  const std::string head =
      "Ntrip-Version: Ntrip/2.0\r\n"
      "Server: Corvanel/0.1.1\r\n"
      "Date: Tue, 15 Dec 2026 11:02:19 GMT\r\n";
  struct Case {
    const char* name;
    std::string reply;
    std::string bytes;
  };
  // The sourcetable's length counts the body after the blank line: the record's 51 characters and
  // its CR LF make 53, and ENDSOURCETABLE with its CR LF adds 16, giving 69. An empty table has no
  // record line at all, so only the 16 remain. The rover stream and the source reply give no
  // length, since what follows them has no known end.
  const Case cases[] = {
      {"rover stream", ntrip2StreamReply(date),
       "HTTP/1.1 200 OK\r\n" + head +
           "Cache-Control: no-store, no-cache, max-age=0\r\n"
           "Pragma: no-cache\r\n"
           "Connection: close\r\n"
           "Content-Type: gnss/data\r\n"
           "\r\n"},
      {"unauthorized", ntrip2UnauthorizedReply(realmFor(kCurlRover), date),
       "HTTP/1.1 401 Unauthorized\r\n" + head +
           "WWW-Authenticate: Basic realm=\"/MOUNT\"\r\n"
           "Connection: close\r\n"
           "Content-Length: 0\r\n"
           "\r\n"},
      {"sourcetable",
       ntrip2SourcetableReply("STR;MOUNT;MOUNT;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;",
                              date),
       "HTTP/1.1 200 OK\r\n" + head +
           "Connection: close\r\n"
           "Content-Type: gnss/sourcetable\r\n"
           "Content-Length: 69\r\n"
           "\r\n"
           "STR;MOUNT;MOUNT;RTCM 3;;0;;;;0.00;0.00;0;0;;;B;N;0;\r\n"
           "ENDSOURCETABLE\r\n"},
      {"empty sourcetable", ntrip2SourcetableReply("", date),
       "HTTP/1.1 200 OK\r\n" + head +
           "Connection: close\r\n"
           "Content-Type: gnss/sourcetable\r\n"
           "Content-Length: 16\r\n"
           "\r\n"
           "ENDSOURCETABLE\r\n"},
      {"source logged in", ntrip2SourceReply(date),
       "HTTP/1.1 200 OK\r\n" + head + "Connection: close\r\n\r\n"},
      {"continue", std::string(kContinueReply), "HTTP/1.1 100 Continue\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // Whole replies are compared, so a change in header order, spacing or line ends fails as
    // surely as a wrong value.
    EXPECT_EQ(c.reply, c.bytes) << c.name;
  }
}

}  // namespace
}  // namespace corvanel
