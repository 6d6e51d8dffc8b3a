// A complete request header read once: what every later step of a login
// (its test, the refusal, the answer, the facts shown of the peer, the
// upload's framing) needs of it, so none of them reads the bytes again.
// Pure; request.h and ntrip2.h keep their functions of the bytes, which
// read the same things one question at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/ntrip2.h"
#include "protocol/request.h"

namespace corvanel {

// What the request line asks for. A GET is a sourcetable request when its
// whole line is "GET / HTTP/1.0" or "GET / HTTP/1.1", a stream otherwise;
// an upload is a request whose line is "POST /MOUNT HTTP/1.x" (see
// uploadMountpoint), 2.0 or not: some bases post with Basic credentials and
// no Ntrip-Version.
enum class RequestKind { sourceLine, upload, stream, sourcetable, other };

struct ParsedRequest {
  RequestKind kind = RequestKind::other;
  // As requestedMountpoint gives it: the path, or a SOURCE line's third
  // field, without its leading '/'; as sent, possibly empty.
  std::string mountpoint;
  // A SOURCE line's second field; empty for any other request, and for a
  // SOURCE line that carries its password in Basic credentials.
  std::string sourcePassword;
  // "SOURCE [/]MOUNT [HTTP/1.x]" with valid Basic credentials: the line
  // names only the mountpoint, the credentials hold the password (see
  // isBasicSourceLine).
  bool basicSource = false;
  // The first Ntrip-Version header says Ntrip/2.0.
  bool ntrip2 = false;
  // The Authorization header is there, whatever it holds, and its Basic
  // credentials when it holds valid ones (see basicCredentials).
  bool hasAuthorization = false;
  std::optional<Credentials> credentials;
  // The first of each header, blanks around it removed; nothing without.
  std::optional<std::string> userAgent;
  std::optional<std::string> sourceAgent;
  std::optional<std::string> gga;  // Ntrip-GGA
  std::string str;                 // STR, empty when none
  std::string ntripStr;            // Ntrip-STR, empty when none
  std::optional<std::string> contentLength;
  // The last coding of the first Transfer-Encoding header is "chunked".
  bool chunked = false;
  // The first Expect header is "100-continue".
  bool expectsContinue = false;
  // See isMalformedRequest.
  bool malformed = false;
  // The request line's path made fit for a 401's realm (see realmFor).
  std::string realm;

  bool isUpload() const { return kind == RequestKind::upload; }
  // Any GET: a rover's login line, the sourcetable's included.
  bool isGet() const {
    return kind == RequestKind::stream || kind == RequestKind::sourcetable;
  }
};

// The request as a login keeps it once tested: without the SOURCE line's
// password or the credentials' password, which nothing after the test
// needs.
ParsedRequest withoutSecrets(ParsedRequest request);

// Reads a request header (the bytes up to its empty line), in one pass.
ParsedRequest parseRequest(std::string_view request);

// The tests and readings of request.h and ntrip2.h on the parsed value;
// each gives what its namesake gives for the bytes.
std::optional<std::string> sourceLoginTest(const ParsedRequest& request,
                                           std::string_view password);
std::optional<std::string> ntrip2SourceLoginTest(const ParsedRequest& request,
                                                 std::string_view password);
std::optional<SourceOffer> sourceOffer(const ParsedRequest& request);
bool clientLoginTest(const ParsedRequest& request, std::string_view user,
                     std::string_view password);
Refusal sourceRefusal(const ParsedRequest& request);
Refusal clientRefusal(const ParsedRequest& request);
// ntrip2UploadFraming for an upload; a 1.0 source's (none of them) else.
UploadFraming uploadFraming(const ParsedRequest& request);
// The STR header a source offers for its record: Ntrip-STR for an upload,
// STR for a 1.0 source.
const std::string& sourceStrHeader(const ParsedRequest& request);
// The agent a peer names itself by: a 1.0 source in Source-Agent, everyone
// in User-Agent; preferSource reads Source-Agent first.
std::string_view agentOf(const ParsedRequest& request, bool preferSource);

}  // namespace corvanel
