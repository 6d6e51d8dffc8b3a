/*
 * Turns one request header into a ParsedRequest and answers the later questions of a login from
 * that value alone. parseRequest walks the lines once, collects views of the caller's bytes in
 * Headers, and copies what it keeps into strings, so the result does not depend on the buffer. The
 * login tests then compare passwords, and the refusal functions assume a test has already failed
 * and only choose the reason. withoutSecrets comes last, because the source tests, sourceOffer and
 * sourceRefusal all read the passwords it empties.
 */
#include "protocol/parsed_request.h"

#include "protocol/text.h"

namespace corvanel {
namespace {

bool isSourceLine(std::string_view line) {
  // substr shortens itself on a short line, but line[6] does not, so the size test has to stand
  // before it. "SOURCE pw /M" passes; "SOURCE" alone and "SOURCES pw" do not.
  return line.substr(0, 6) == "SOURCE" && line.size() >= 7 && isBlank(line[6]);
}

// The last coding a Transfer-Encoding value lists frames the body; HTTP
// allows no other after it.
bool lastCodingIsChunked(std::string_view codings) {
  // "gzip, chunked" leaves " chunked", which matches once its blank is trimmed; "chunked, gzip"
  // leaves " gzip" and does not. Without a comma the whole value is the last coding.
  std::size_t comma = codings.rfind(',');
  std::string_view last =
      comma == std::string_view::npos ? codings : codings.substr(comma + 1);
  return equalsIgnoringCase(trimBlanks(last), "chunked");
}

std::optional<std::string> owned(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return std::string(*value);
}

// The first value of each header a later step reads, and whether two of
// the headers that frame a body disagree.
struct Headers {
  // These are views into the request being parsed, so they must not outlive its bytes;
  // parseRequest copies the ones it returns.
  std::optional<std::string_view> version, authorization, userAgent, sourceAgent,
      gga, str, ntripStr, expect, transferEncoding, contentLength;
  bool framingDisagrees = false;

  void take(std::string_view name, std::string_view value) {
    // Presence decides, not content: an empty first value still keeps its slot against a later
    // header of the same name.
    auto first = [value](std::optional<std::string_view>& slot) {
      if (!slot) slot = value;
    };
    if (equalsIgnoringCase(name, "Ntrip-Version")) first(version);
    else if (equalsIgnoringCase(name, "Authorization")) first(authorization);
    else if (equalsIgnoringCase(name, "User-Agent")) first(userAgent);
    else if (equalsIgnoringCase(name, "Source-Agent")) first(sourceAgent);
    else if (equalsIgnoringCase(name, "Ntrip-GGA")) first(gga);
    else if (equalsIgnoringCase(name, "STR")) first(str);
    else if (equalsIgnoringCase(name, "Ntrip-STR")) first(ntripStr);
    else if (equalsIgnoringCase(name, "Expect")) first(expect);
    else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
      // Each repeat is compared with the first value, so a header sent twice with the same value
      // is accepted.
      if (transferEncoding && !equalsIgnoringCase(*transferEncoding, value))
        framingDisagrees = true;
      first(transferEncoding);
    } else if (equalsIgnoringCase(name, "Content-Length")) {
      // Lengths are compared as text, not as numbers: "5" and "05" disagree.
      if (contentLength && *contentLength != value) framingDisagrees = true;
      first(contentLength);
    }
  }
};

}  // namespace

ParsedRequest parseRequest(std::string_view request) {
  ParsedRequest parsed;
  // Requests are read as text: a zero byte ends them, and makes them
  // malformed.
  const std::string_view text = upToZeroByte(request);
  // The request line is taken off the front of rest here, so the loop below meets only header
  // lines.
  std::string_view rest = text;
  const std::string_view line = nextLine(rest);

  Headers headers;
  while (!rest.empty()) {
    std::string_view header = nextLine(rest);
    // The first colon splits the line, so a value may hold colons itself. A line without one is
    // skipped and does not make the request malformed.
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    headers.take(header.substr(0, colon), trimBlanks(header.substr(colon + 1)));
  }
  // Presence and validity are kept apart for the refusals: a header whose credentials cannot be
  // read counts as a wrong password, not as missing credentials. The credentials must be set
  // before the SOURCE branch below, which passes them to isBasicSourceLine.
  parsed.hasAuthorization = headers.authorization.has_value();
  if (headers.authorization)
    parsed.credentials = basicCredentialsOf(*headers.authorization);

  std::string_view fields = line;
  const std::string_view method = nextField(fields);
  std::string_view path = nextField(fields);
  if (method == "SOURCE") {
    parsed.basicSource = isSourceLine(line) && isBasicSourceLine(line, parsed.credentials);
    // A SOURCE line names its password first, then the mountpoint; or only
    // the mountpoint, with the password in the credentials.
    if (!parsed.basicSource) {
      // For "SOURCE pw /MOUNT" path holds "pw" at first; it becomes the password and the next
      // field, "/MOUNT", becomes the path. For a basicSource line path is the mountpoint already
      // and must not move on.
      if (isSourceLine(line)) parsed.sourcePassword = std::string(path);
      path = nextField(fields);
    }
  }
  // Only one slash goes: "//A" becomes "/A". The empty test comes first because front() needs at
  // least one character.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  parsed.mountpoint = std::string(path);
  parsed.realm = realmFor(line);

  parsed.ntrip2 = headers.version && equalsIgnoringCase(*headers.version, "Ntrip/2.0");
  // The two sourcetable lines also begin with "GET ", so they must be compared before the stream
  // test. Any other path or version, such as "GET / HTTP/1.2", is a stream.
  if (line == "GET / HTTP/1.0" || line == "GET / HTTP/1.1")
    parsed.kind = RequestKind::sourcetable;
  else if (line.substr(0, 4) == "GET ")
    parsed.kind = RequestKind::stream;
  else if (isSourceLine(line))
    parsed.kind = RequestKind::sourceLine;
  else if (uploadMountpoint(text))
    parsed.kind = RequestKind::upload;
  parsed.userAgent = owned(headers.userAgent);
  parsed.sourceAgent = owned(headers.sourceAgent);
  parsed.gga = owned(headers.gga);
  // An absent STR and an empty one look the same from here on, unlike the optional fields above.
  parsed.str = std::string(headers.str.value_or(std::string_view()));
  parsed.ntripStr = std::string(headers.ntripStr.value_or(std::string_view()));
  parsed.contentLength = owned(headers.contentLength);
  parsed.chunked = headers.transferEncoding && lastCodingIsChunked(*headers.transferEncoding);
  // 100-continue is the only expectation HTTP/1.1 defines.
  parsed.expectsContinue =
      headers.expect && equalsIgnoringCase(*headers.expect, "100-continue");
  // A size difference means that upToZeroByte cut something off. The other fields are filled all
  // the same, and both refusal functions look at this flag before any of them.
  parsed.malformed = text.size() != request.size() ||
                     parsed.mountpoint.size() > kMaxMountpointSize ||
                     headers.framingDisagrees;
  return parsed;
}

// Takes a copy, so the caller's own value keeps its passwords unless it is moved in. User names
// stay for later use. sourceRefusal must run earlier: with sourcePassword emptied, a wrong
// password on a plain SOURCE line would be reported as notALogin.
ParsedRequest withoutSecrets(ParsedRequest request) {
  request.sourcePassword.clear();
  if (request.credentials) request.credentials->password.clear();
  return request;
}

std::optional<std::string> sourceLoginTest(const ParsedRequest& request,
                                           std::string_view password) {
  if (request.kind != RequestKind::sourceLine) return std::nullopt;
  // Reading credentials without a test relies on basicSource being set only together with them;
  // code that fills a ParsedRequest by other means must keep that rule.
  const std::string& given =
      request.basicSource ? request.credentials->password : request.sourcePassword;
  // The comparison runs before the emptiness tests, so they do not decide whether it happens. An
  // empty password is refused even if the configured one is empty too.
  bool passwordRight = secretsEqual(given, password);
  if (given.empty() || request.mountpoint.empty() || !passwordRight) return std::nullopt;
  return request.mountpoint;
}

std::optional<std::string> ntrip2SourceLoginTest(const ParsedRequest& request,
                                                 std::string_view password) {
  // The user name is not compared: a source is known by its mountpoint and password alone.
  if (!request.isUpload() || !request.credentials) return std::nullopt;
  const std::string& given = request.credentials->password;
  bool passwordRight = secretsEqual(given, password);
  if (given.empty() || !passwordRight) return std::nullopt;
  return request.mountpoint;
}

// Gives what the source claims, without judging it. A plain SOURCE line leaves offer.user as
// SourceOffer sets it, since it carries no user name; an upload or a basicSource line takes both
// parts from the credentials. An empty mountpoint or password makes no offer.
std::optional<SourceOffer> sourceOffer(const ParsedRequest& request) {
  SourceOffer offer;
  offer.mountpoint = request.mountpoint;
  if (request.kind == RequestKind::sourceLine && !request.basicSource) {
    offer.password = request.sourcePassword;
  } else if ((request.isUpload() || request.basicSource) && request.credentials) {
    offer.user = request.credentials->user;
    offer.password = request.credentials->password;
  } else {
    return std::nullopt;
  }
  if (offer.mountpoint.empty() || offer.password.empty()) return std::nullopt;
  return offer;
}

bool clientLoginTest(const ParsedRequest& request, std::string_view user,
                     std::string_view password) {
  if (!request.credentials) return false;
  // Both comparisons finish before their results are joined; putting them straight into the &&
  // would skip the password whenever the user name is wrong.
  bool userRight = secretsEqual(request.credentials->user, user);
  bool passwordRight = secretsEqual(request.credentials->password, password);
  return userRight && passwordRight;
}

Refusal sourceRefusal(const ParsedRequest& request) {
  if (request.malformed) return Refusal::malformed;
  if (request.isUpload())
    return request.hasAuthorization ? Refusal::wrongPassword : Refusal::noCredentials;
  if (request.basicSource) return request.mountpoint.empty() ? Refusal::notALogin
                                                              : Refusal::wrongPassword;
  // Uploads and basicSource lines have returned by now, so sourcePassword is the right field to
  // look at. Only a SOURCE line with both its fields counts as a login with a wrong password.
  if (request.kind != RequestKind::sourceLine || request.sourcePassword.empty() ||
      request.mountpoint.empty())
    return Refusal::notALogin;
  return Refusal::wrongPassword;
}

Refusal clientRefusal(const ParsedRequest& request) {
  if (request.malformed) return Refusal::malformed;
  if (!request.isGet()) return Refusal::notALogin;
  return request.hasAuthorization ? Refusal::wrongCredentials : Refusal::noCredentials;
}

UploadFraming uploadFraming(const ParsedRequest& request) {
  if (!request.isUpload()) return UploadFraming();
  return {true, request.expectsContinue, request.chunked};
}

// The reference points into request, so it must not be kept from a temporary.
const std::string& sourceStrHeader(const ParsedRequest& request) {
  return request.isUpload() ? request.ntripStr : request.str;
}

std::string_view agentOf(const ParsedRequest& request, bool preferSource) {
  // A Source-Agent header that is present but empty still wins over User-Agent. The view returned
  // points into request.
  if (preferSource && request.sourceAgent) return *request.sourceAgent;
  if (request.userAgent) return *request.userAgent;
  return {};
}

}  // namespace corvanel
