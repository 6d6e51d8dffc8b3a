// NTRIP 1.0 requests: framing, the login tests of both sides and what a
// refused request was. Pure functions of their input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// The reply both peers get once logged in.
constexpr std::string_view kLoginReply = "ICY 200 OK\r\n";
// A request header, counting its empty line, may be no longer than this.
constexpr std::size_t kMaxRequestSize = 2048;

// Index just past the empty line (CRLF CRLF or LF LF) that ends the first
// request header in bytes; nothing while the header is incomplete.
std::optional<std::size_t> findHeaderEnd(std::string_view bytes);

// Strict RFC 4648 Base64 with padding; nothing for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

// Compares without an early exit, so the time taken does not tell how many
// leading bytes of a guess were right.
bool secretsEqual(std::string_view given, std::string_view expected);

// "SOURCE <password> <mountpoint> ...": the mountpoint (without a leading
// '/') when the password matches, nothing otherwise.
std::optional<std::string> sourceLoginTest(std::string_view request,
                                           std::string_view password);

// The user name and password of the request's Basic credentials, split at
// the first ':' (a user name cannot hold one); nothing when its
// Authorization header is missing, of another scheme or not strict Base64.
struct Credentials {
  std::string user;
  std::string password;
};
std::optional<Credentials> basicCredentials(std::string_view request);
// The same from an Authorization header's value.
std::optional<Credentials> basicCredentialsOf(std::string_view authorization);

// Some bases name only the mountpoint on their SOURCE line, "SOURCE
// [/]<mountpoint>" or "SOURCE /<mountpoint> HTTP/1.x", and send the
// password as Basic credentials: such a line, of a request whose
// credentials are valid.
bool isBasicSourceLine(std::string_view line, const std::optional<Credentials>& credentials);

// What a source's login request offers, tested against no password yet: a
// 1.0 "SOURCE <password> [/]<mountpoint>" line, a SOURCE line with Basic
// credentials (see isBasicSourceLine), or an upload ("POST /MOUNT
// HTTP/1.x", 2.0 or not) with Basic credentials (whose user name is only
// shown). Nothing for anything else or an empty password or mountpoint.
struct SourceOffer {
  std::string mountpoint;
  std::string user;
  std::string password;
};
std::optional<SourceOffer> sourceOffer(std::string_view request);

// The request's Authorization header must carry Basic credentials equal to
// the configured user and password.
bool clientLoginTest(std::string_view request, std::string_view user,
                     std::string_view password);

// The mountpoint a request names, its leading '/' removed, as sent: the
// path of its request line, or the third field of a SOURCE line (the second
// of one with Basic credentials); empty when the line has none.
std::string requestedMountpoint(std::string_view request);

// A mountpoint may be no longer than this; a longer one is no login.
constexpr std::size_t kMaxMountpointSize = 100;

// A request that could be read two ways, refused whole rather than read
// one of them: it holds a zero byte (the text would end there), two
// Transfer-Encoding or two Content-Length headers that disagree (the body
// would be framed by whichever was read), or a mountpoint longer than
// kMaxMountpointSize (in a SOURCE line or in the path of any other
// request line).
bool isMalformedRequest(std::string_view request);

// A request for the root path ("GET / HTTP/1.0" or "GET / HTTP/1.1" as its
// whole request line) asks for the sourcetable, whatever else it carries.
bool isSourcetableRequest(std::string_view request);

// The value of the request's first STR header, blanks around it removed;
// empty when there is none. Not yet fit for the table: see sourcetableRecord.
std::string strHeaderValue(std::string_view request);

// What a request that failed its side's test was, for the console: never
// anything the peer sent, so no guess of a secret reaches the log. An NTRIP
// 2.0 upload is read like a SOURCE line: with credentials it failed on the
// password, without them it had none. A malformed request (see
// isMalformedRequest) is that, whatever else it is.
enum class Refusal {
  notALogin,
  wrongPassword,
  noCredentials,
  wrongCredentials,
  malformed
};
Refusal sourceRefusal(std::string_view request);
Refusal clientRefusal(std::string_view request);
std::string_view refusalText(Refusal refusal);

}  // namespace corvanel
