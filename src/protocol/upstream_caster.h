// Pulling a stream from another caster as its rover: the address the
// operator gives, the request sent, and what the answer says. Pure
// functions of their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// "http://HOST[:PORT]/MOUNT" or "https://...": HOST a name, an IPv4
// address or an IPv6 one in brackets.
struct UpstreamUrl {
  bool tls = false;
  std::string host;  // without brackets
  std::uint16_t port = 0;
  std::string mountpoint;
};

constexpr std::uint16_t kNtripPort = 2101;
constexpr std::uint16_t kHttpsPort = 443;

// The address read, or why it cannot be used (set when nothing is
// returned). Credentials in it are refused: they belong in their own keys,
// off the URL that logs and pages show.
std::optional<UpstreamUrl> parseUpstreamUrl(std::string_view text, std::string& why);

// "host:port/MOUNT" (an IPv6 host in brackets): how logs and pages name it.
std::string upstreamText(const UpstreamUrl& url);

// RFC 4648 Base64 with padding.
std::string encodeBase64(std::string_view bytes);

// The request for path ("/MOUNT", or "/" for the sourcetable): NTRIP 2.0
// (HTTP/1.1 with Host and Ntrip-Version) or 1.0 (HTTP/1.0, as 1.0 casters
// answer with ICY). Basic credentials when user is not empty.
std::string upstreamRequest(const UpstreamUrl& url, std::string_view path, int ntripVersion,
                            std::string_view user, std::string_view password,
                            std::string_view version);

// What the start of the upstream's answer says.
struct UpstreamAnswer {
  enum class Kind {
    incomplete,    // not enough yet to tell
    streaming,     // ICY 200 OK, or HTTP 200 with the stream
    unauthorized,  // HTTP 401
    badPassword,   // ERROR - Bad Password
    sourcetable,   // the table instead of the stream: no such mountpoint
    notFound,      // HTTP 404
    otherStatus,   // any other HTTP status
    garbage,       // neither NTRIP nor HTTP
  };
  Kind kind = Kind::incomplete;
  // Where the stream (or the table) starts, past the answer's header.
  std::size_t bodyStart = 0;
  // The body comes in HTTP chunks.
  bool chunked = false;
  // The HTTP status line's code, for otherStatus.
  int status = 0;
};

// The longest answer header taken before it counts as garbage.
constexpr std::size_t kMaxAnswerHeader = 4096;

UpstreamAnswer classifyUpstreamAnswer(std::string_view bytes);

// The operator's words for a refusal or a failed answer ("401
// Unauthorized", "a sourcetable: no mountpoint MOUNT there").
std::string answerText(const UpstreamAnswer& answer, std::string_view mountpoint);

// The STR record (its fields after "STR;", without the line end) that the
// sourcetable text gives for mountpoint; nothing when it has none.
std::optional<std::string> strRecordFor(std::string_view table, std::string_view mountpoint);

}  // namespace corvanel
