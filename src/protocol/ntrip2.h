// NTRIP 2.0: requests that carry "Ntrip-Version: Ntrip/2.0" and the HTTP/1.1
// replies they get. Pure functions of their input; the 1.0 side of each
// test is in request.h.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// True when the request's first Ntrip-Version header says Ntrip/2.0 (name and
// value compared without regard to case). The HTTP version of the request
// line does not count: gpsd and others send HTTP/1.1 and want 1.0 answers.
bool isNtrip2Request(std::string_view request);

// "POST /MOUNT HTTP/1.1" (or HTTP/1.0) as the whole request line, one space
// between the fields: MOUNT, without the leading '/'; nothing for any other
// request line or an empty mountpoint.
std::optional<std::string_view> uploadMountpoint(std::string_view request);

// The 2.0 source login: an upload request line, with or without a 2.0
// Ntrip-Version (some bases post without one), whose Basic credentials
// carry the source password. The user name is not
// examined, as a 1.0 source has none. The mountpoint when it passes.
std::optional<std::string> ntrip2SourceLoginTest(std::string_view request,
                                                 std::string_view password);

// How a source that logged in is answered and sends its body. A 1.0 source
// is none of these.
struct UploadFraming {
  // Answered with an HTTP/1.1 response rather than the ICY line.
  bool ntrip2 = false;
  // Sent "Expect: 100-continue": it holds its body back (curl for a second)
  // until it sees the interim "100 Continue".
  bool expectsContinue = false;
  // Its body comes in HTTP chunks (see isChunkedUpload).
  bool chunked = false;
};

// The framing of a request that passed ntrip2SourceLoginTest.
UploadFraming ntrip2UploadFraming(std::string_view request);

// The value of the request's first Ntrip-STR header, blanks around it
// removed; empty when there is none. It feeds sourcetableRecord as a 1.0
// source's STR header does.
std::string ntripStrHeaderValue(std::string_view request);

// True when the upload's body comes in HTTP chunks: the last coding its
// Transfer-Encoding header lists is "chunked". Other codings before it are
// not undone (no base is known to send any).
bool isChunkedUpload(std::string_view request);

// The path of the request line, made safe to stand between the quotes of
// the 401 reply's realm: printable ASCII only, without '"' and '\'.
std::string realmFor(std::string_view request);

// The time as an HTTP date in IMF-fixdate form, e.g.
// "Tue, 15 Dec 2026 11:02:19 GMT", for the years 0 to 9999.
std::string httpDate(std::time_t time);

// The exact bytes of each 2.0 reply, date being httpDate's text. Each ends
// with the empty line; every one asks the peer to close after it.
// A rover's reply before the stream, which follows as the raw body.
std::string ntrip2StreamReply(std::string_view date);
// A rover refused because every rover place is taken; or, with
// retryAfterSeconds (a Retry-After header), because the stream's source is
// failing until its next try.
std::string ntrip2UnavailableReply(std::string_view date,
                                   std::optional<long long> retryAfterSeconds = std::nullopt);
// A rover asking for a mountpoint with no stream: none by that name, or no
// base on it now.
std::string ntrip2NotFoundReply(std::string_view date);
// A rover whose account may not use the mountpoint it asked for.
std::string ntrip2ForbiddenReply(std::string_view date);
// Wrong or missing credentials on either side; realm as realmFor gives it
// (it is not escaped again).
std::string ntrip2UnauthorizedReply(std::string_view realm,
                                    std::string_view date);
// The sourcetable, with the body of the 1.0 table (see sourcetableBody).
std::string ntrip2SourcetableReply(std::string_view record,
                                   std::string_view date);
// A source's reply once it logged in.
std::string ntrip2SourceReply(std::string_view date);
// The interim reply a source that asked for it gets before that one.
constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace corvanel
