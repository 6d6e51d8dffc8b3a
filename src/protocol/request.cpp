/*
 * Reads a login request held in memory and decides what it names, what secret it offers and, after
 * a failed test, why it was refused. splitSourceLine takes a SOURCE line apart, basicCredentials
 * decodes the Authorization header, and the login tests, the offer and the refusals are built on
 * those two. No state is kept between calls; the views passed around inside point into the
 * caller's request, and results are copied into strings before they leave. The refusal functions
 * know no password, so they give a meaningful answer only for a request that has already failed
 * its test.
 */
#include "protocol/request.h"

#include "protocol/ntrip2.h"
#include "protocol/text.h"

namespace corvanel {
namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The blank after the word is required, so neither a bare "SOURCE" nor "SOURCETABLE" passes. The
// size test has to come before line[6] is read.
bool isSourceLine(std::string_view line) {
  return line.substr(0, 6) == "SOURCE" && line.size() >= 7 && isBlank(line[6]);
}

// The password and mountpoint of a SOURCE line, the password from the
// credentials when the line carries none; nothing when the request line is
// not one.
struct SourceLine {
  std::string password;
  std::string_view mountpoint;
  bool basic = false;  // see isBasicSourceLine
  std::string user;    // of the credentials, when basic
};

// The mountpoint in the result is a view into request and must not outlive it; password and user
// are copies. Fields the line lacks stay empty, and callers have to check for that.
std::optional<SourceLine> splitSourceLine(std::string_view request) {
  std::string_view rest = upToZeroByte(request);
  std::string_view line = nextLine(rest);
  if (!isSourceLine(line)) return std::nullopt;
  SourceLine fields;
  std::optional<Credentials> credentials = basicCredentials(request);
  fields.basic = isBasicSourceLine(line, credentials);
  line.remove_prefix(6);
  if (fields.basic) {
    // Dereferencing is sound here because isBasicSourceLine returns false without credentials.
    fields.password = std::move(credentials->password);
    fields.user = std::move(credentials->user);
  } else {
    fields.password = std::string(nextField(line));
  }
  fields.mountpoint = nextField(line);
  if (!fields.mountpoint.empty() && fields.mountpoint.front() == '/')
    fields.mountpoint.remove_prefix(1);
  return fields;
}

// Whether two header fields of the request called name have values that
// differ; equalsValue says when two values are the same.
bool headersDisagree(std::string_view request, std::string_view name,
                     bool (*equalsValue)(std::string_view, std::string_view)) {
  // Holding on to the first value is enough: if each later one equals it, they all agree. No such
  // header, or just one, is no disagreement.
  std::optional<std::string_view> first;
  nextLine(request);
  while (!request.empty()) {
    std::string_view line = nextLine(request);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !equalsIgnoringCase(line.substr(0, colon), name))
      continue;
    std::string_view value = trimBlanks(line.substr(colon + 1));
    if (!first) first = value;
    else if (!equalsValue(*first, value)) return true;
  }
  return false;
}

// Content-Length is compared as text, so "10" and "010" disagree although they are the same
// number.
bool sameText(std::string_view a, std::string_view b) { return a == b; }

}  // namespace

// The limit is inclusive: a mountpoint of exactly kMaxMountpointSize characters passes.
bool isMalformedRequest(std::string_view request) {
  return request.find('\0') != std::string_view::npos ||
         requestedMountpoint(request).size() > kMaxMountpointSize ||
         headersDisagree(request, "Transfer-Encoding", equalsIgnoringCase) ||
         headersDisagree(request, "Content-Length", sameText);
}

std::optional<std::size_t> findHeaderEnd(std::string_view bytes) {
  // An empty line at the very start ends an (empty) header by itself.
  if (bytes.substr(0, 1) == "\n") return 1;
  if (bytes.substr(0, 2) == "\r\n") return 2;
  // For "A\r\n\r\n" the first '\n' is at 2 and "\r\n" follows it, so the result is 2 + 3 = 5. Line
  // ends may be mixed, since only what follows each '\n' is looked at.
  for (std::size_t i = bytes.find('\n'); i != std::string_view::npos;
       i = bytes.find('\n', i + 1)) {
    std::string_view after = bytes.substr(i + 1);
    if (after.substr(0, 1) == "\n") return i + 2;
    if (after.substr(0, 2) == "\r\n") return i + 3;
  }
  return std::nullopt;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  // Empty text passes and decodes to an empty string, not to nothing.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t padding = 0;
    // Padding is recognised only in the last group. A '=' anywhere else reaches base64Value, gets
    // -1 and fails the whole text.
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    unsigned bits = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      int value = base64Value(text[i + j]);
      if (value < 0) return std::nullopt;
      bits = bits << 6 | static_cast<unsigned>(value);
    }
    // Moves a short group up to the full 24 bits, so the bytes sit in the same places for any
    // padding. "TQ==" gives 19 and 16, that is 0x4D0 and then 0x4D0000, which is "M"; "TR==" gives
    // 0x4D1000 and is turned down for its leftover bit.
    bits <<= 6 * padding;
    // Bits that padding leaves over must be zero, or two texts would decode
    // alike.
    if ((padding == 1 && (bits & 0xFFu)) || (padding == 2 && (bits & 0xFFFFu)))
      return std::nullopt;
    out.push_back(static_cast<char>(bits >> 16 & 0xFFu));
    if (padding < 2) out.push_back(static_cast<char>(bits >> 8 & 0xFFu));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xFFu));
  }
  return out;
}

bool secretsEqual(std::string_view given, std::string_view expected) {
  // The size difference is noted first because the loop pads expected with zero bytes: "ab"
  // followed by a zero byte would otherwise equal "ab". volatile keeps the compiler from turning
  // the loop into one that stops early.
  volatile unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i) {
    char wanted = i < expected.size() ? expected[i] : '\0';
    difference = static_cast<unsigned char>(
        difference | static_cast<unsigned char>(given[i] ^ wanted));
  }
  return difference == 0;
}

// Field count tells the two forms apart. "SOURCE secret /BASE" puts "/BASE" where a version would
// be, so it stays a password line even when valid credentials came along; "SOURCE /BASE HTTP/1.1"
// passes.
bool isBasicSourceLine(std::string_view line, const std::optional<Credentials>& credentials) {
  if (!credentials || !isSourceLine(line)) return false;
  line.remove_prefix(6);
  const std::string_view mountpoint = nextField(line);
  const std::string_view version = nextField(line);
  return !mountpoint.empty() && nextField(line).empty() &&
         (version.empty() || version == "HTTP/1.0" || version == "HTTP/1.1");
}

std::optional<std::string> sourceLoginTest(std::string_view request,
                                           std::string_view password) {
  std::optional<SourceLine> line = splitSourceLine(request);
  if (!line) return std::nullopt;
  // Compared before the emptiness tests, so the comparison runs for every SOURCE line. An empty
  // password is refused even if the configured one is empty too.
  bool passwordRight = secretsEqual(line->password, password);
  if (line->password.empty() || line->mountpoint.empty() || !passwordRight)
    return std::nullopt;
  return std::string(line->mountpoint);
}

std::optional<Credentials> basicCredentials(std::string_view request) {
  std::optional<std::string_view> header = headerValue(request, "Authorization");
  if (!header) return std::nullopt;
  return basicCredentialsOf(*header);
}

std::optional<Credentials> basicCredentialsOf(std::string_view authorization) {
  std::string_view value = authorization;
  std::string_view scheme = nextField(value);
  // nextField has taken the scheme off value, so what is left must start with the blank before the
  // Base64 text. "Basic" with nothing after it fails here.
  if (!equalsIgnoringCase(scheme, "Basic") || value.empty() ||
      !isBlank(value.front()))
    return std::nullopt;
  std::optional<std::string> decoded = decodeBase64(trimBlanks(value));
  if (!decoded) return std::nullopt;
  // Only the first ':' splits: "u:a:b" is user "u" with password "a:b". Without a ':' there are no
  // credentials, while an empty user or password is passed on for the caller to judge.
  std::size_t split = decoded->find(':');
  if (split == std::string::npos) return std::nullopt;
  return Credentials{decoded->substr(0, split), decoded->substr(split + 1)};
}

std::optional<SourceOffer> sourceOffer(std::string_view request) {
  SourceOffer offer;
  // SOURCE lines are tried before uploads. For the plain password form the user stays empty.
  if (std::optional<SourceLine> line = splitSourceLine(request)) {
    offer.mountpoint = std::string(line->mountpoint);
    offer.password = std::move(line->password);
    offer.user = std::move(line->user);
  } else if (std::optional<std::string_view> uploadTo = uploadMountpoint(request)) {
    std::optional<Credentials> credentials = basicCredentials(request);
    if (!credentials) return std::nullopt;
    offer.mountpoint = std::string(*uploadTo);
    offer.user = std::move(credentials->user);
    offer.password = std::move(credentials->password);
  } else {
    return std::nullopt;
  }
  if (offer.mountpoint.empty() || offer.password.empty()) return std::nullopt;
  return offer;
}

bool clientLoginTest(std::string_view request, std::string_view user,
                     std::string_view password) {
  std::optional<Credentials> credentials = basicCredentials(request);
  if (!credentials) return false;
  // Both comparisons are finished before they are combined, so a wrong user does not skip the
  // password's.
  bool userRight = secretsEqual(credentials->user, user);
  bool passwordRight = secretsEqual(credentials->password, password);
  return userRight && passwordRight;
}

std::string requestedMountpoint(std::string_view request) {
  std::string_view rest = upToZeroByte(request);
  std::string_view line = nextLine(rest);
  std::string_view method = nextField(line);
  // A SOURCE line names its password first, then the mountpoint, unless
  // its credentials hold the password.
  if (method == "SOURCE") {
    if (std::optional<SourceLine> source = splitSourceLine(request))
      return std::string(source->mountpoint);
    // splitSourceLine turns down a bare SOURCE. Skipping a field here keeps whatever stands in the
    // password's place from being returned as the mountpoint.
    nextField(line);
  }
  std::string_view path = nextField(line);
  // A path of just "/" becomes empty, the same result as no path at all.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(path);
}

bool isSourcetableRequest(std::string_view request) {
  // The whole line is compared exactly, so an extra blank or a lower-case method makes it
  // something else.
  std::string_view rest = upToZeroByte(request);
  std::string_view line = nextLine(rest);
  return line == "GET / HTTP/1.0" || line == "GET / HTTP/1.1";
}

std::string strHeaderValue(std::string_view request) {
  return std::string(headerValue(request, "STR").value_or(std::string_view{}));
}

Refusal sourceRefusal(std::string_view request) {
  if (isMalformedRequest(request)) return Refusal::malformed;
  if (uploadMountpoint(request)) {
    // Only the header's presence counts: an Authorization value that does not decode is still
    // reported as a wrong password.
    return headerValue(request, "Authorization") ? Refusal::wrongPassword
                                                 : Refusal::noCredentials;
  }
  // "SOURCE /BASE" without credentials reads "/BASE" as the password and finds no mountpoint, so
  // it is no login. With credentials "u:" the same line is basic with an empty password and goes
  // on to wrongPassword.
  std::optional<SourceLine> line = splitSourceLine(request);
  // Credentials that came, an empty password or not, failed as a password.
  if (!line || (line->password.empty() && !line->basic) || line->mountpoint.empty())
    return Refusal::notALogin;
  return Refusal::wrongPassword;
}

Refusal clientRefusal(std::string_view request) {
  if (isMalformedRequest(request)) return Refusal::malformed;
  std::string_view rest = upToZeroByte(request);
  // The blank is part of the test, so a longer method that merely begins with GET does not match.
  if (nextLine(rest).substr(0, 4) != "GET ") return Refusal::notALogin;
  return headerValue(request, "Authorization") ? Refusal::wrongCredentials
                                               : Refusal::noCredentials;
}

std::string_view refusalText(Refusal refusal) {
  // There is no default, so compilers can warn when a new Refusal has no text here.
  switch (refusal) {
    case Refusal::wrongPassword:
      return "wrong password";
    case Refusal::noCredentials:
      return "no credentials";
    case Refusal::wrongCredentials:
      return "wrong credentials";
    case Refusal::malformed:
      return "malformed request";
    case Refusal::notALogin:
      break;
  }
  return "not an NTRIP login";
}

}  // namespace corvanel
