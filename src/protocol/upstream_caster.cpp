/*
 * Turns an operator's address into a request to another caster and sorts that caster's reply.
 * parseUpstreamUrl yields the UpstreamUrl that upstreamRequest and upstreamText read;
 * classifyUpstreamAnswer judges the bytes received so far, and answerText puts its verdict into
 * words. Nothing is remembered between calls, so each classification starts again from the
 * answer's first byte, and bodyStart counts from there. strRecordFor picks one mountpoint's record
 * out of a table.
 */
#include "protocol/upstream_caster.h"

#include <algorithm>
#include <array>

#include "protocol/mountpoint_name.h"
#include "protocol/request.h"
#include "protocol/text.h"

namespace corvanel {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// An IPv4 address passes by the same test, being digits and dots. A colon never passes, which is
// what lets upstreamText and upstreamRequest know an IPv6 host by its colon.
bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return host.front() != '-' && host.front() != '.';
}

// Checks the characters and asks for at least one colon; it does not parse the groups. Dots are
// let in for the form that ends in a dotted IPv4 address.
bool isBracketedAddress(std::string_view inside) {
  if (inside.empty() || inside.find(':') == std::string_view::npos) return false;
  for (char c : inside) {
    bool allowed = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                   (c >= '0' && c <= '9') || c == ':' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

std::optional<std::uint16_t> portNumber(std::string_view text) {
  // Five digits make at most 99999, so value cannot overflow before the range check below. Leading
  // zeros are accepted: "00080" gives 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The first line of an answer each kind starts with; anything else is no
// caster's answer.
constexpr std::array<std::string_view, 4> kAnswerStarts = {"ICY ", "HTTP/1.", "SOURCETABLE ",
                                                           "ERROR"};

bool couldStartAnswer(std::string_view bytes) {
  for (std::string_view start : kAnswerStarts) {
    // Compares just the length both have, so a partial first line stays possible: "IC" fits "ICY "
    // while "ICX" fits nothing. Empty input fits too.
    const std::size_t n = std::min(bytes.size(), start.size());
    if (bytes.substr(0, n) == start.substr(0, n)) return true;
  }
  return false;
}

// "HTTP/1.1 200 OK": 200; nothing unless three digits follow the version.
std::optional<int> httpStatus(std::string_view line) {
  std::string_view rest = line;
  std::string_view version = nextField(rest);
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return std::nullopt;
  std::string_view code = nextField(rest);
  // The field has to be exactly three characters long, so "20" and "2000" both give nothing.
  if (code.size() != 3) return std::nullopt;
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The coding applied last is listed last and is the one that frames the body: "gzip, chunked" is
// chunked, "chunked, gzip" is not.
bool lastCodingChunked(std::string_view value) {
  std::size_t comma = value.rfind(',');
  std::string_view last = trimBlanks(comma == std::string_view::npos ? value
                                                                     : value.substr(comma + 1));
  return equalsIgnoringCase(last, "chunked");
}

}  // namespace

std::optional<UpstreamUrl> parseUpstreamUrl(std::string_view text, std::string& why) {
  const std::string form = "must be http://HOST[:PORT]/MOUNT or https://HOST[:PORT]/MOUNT";
  UpstreamUrl url;
  if (startsWith(text, "http://")) {
    text.remove_prefix(7);
    url.port = kNtripPort;
  } else if (startsWith(text, "https://")) {
    text.remove_prefix(8);
    url.tls = true;
    url.port = kHttpsPort;
  } else {
    why = form;
    return std::nullopt;
  }
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    why = form + " (no mountpoint)";
    return std::nullopt;
  }
  std::string_view authority = text.substr(0, slash);
  std::string_view path = text.substr(slash + 1);
  // Tested before the split at a colon, which would otherwise take the user for the host and
  // report a misleading reason.
  if (authority.find('@') != std::string_view::npos) {
    why = "must not hold a user or password (use upstream_user and upstream_password_file)";
    return std::nullopt;
  }
  std::string_view host = authority;
  std::string_view port;
  if (startsWith(authority, "[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || !isBracketedAddress(authority.substr(1, close - 1))) {
      why = form + " (a bad IPv6 address)";
      return std::nullopt;
    }
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        why = form;
        return std::nullopt;
      }
      port = after.substr(1);
      // An empty port means that none was given and keeps the scheme's default. A colon with
      // nothing after it is an error instead, so it becomes "-", which portNumber refuses.
      if (port.empty()) port = "-";
    }
  } else {
    // The first colon splits, so an IPv6 address without brackets ends up with a host or port that
    // the checks below refuse.
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      if (port.empty()) port = "-";
    }
    if (!isHostName(host)) {
      why = form + " (a bad host name)";
      return std::nullopt;
    }
  }
  if (!port.empty()) {
    std::optional<std::uint16_t> number = portNumber(port);
    if (!number) {
      why = form + " (a port from 1 to 65535)";
      return std::nullopt;
    }
    url.port = *number;
  }
  if (!isMountpointName(path)) {
    why = form + " (MOUNT: 1 to 100 letters, digits, '.', '_' or '-')";
    return std::nullopt;
  }
  url.host = std::string(host);
  url.mountpoint = std::string(path);
  return url;
}

// The port is written even when it is the scheme's default.
std::string upstreamText(const UpstreamUrl& url) {
  const bool ipv6 = url.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port) + "/" +
         url.mountpoint;
}

std::string encodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, a partial group included: 4 bytes reserve (4 +
  // 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    // Packs up to three bytes into 24 bits, zeros standing in for absent ones, and reads them back
    // six bits at a time. n bytes give n + 1 characters and the rest is '=': "M" (0x4D) makes
    // 0x4D0000, indexes 19 and 16, so "TQ==". Without the unsigned cast a byte above 0x7F could be
    // sign-extended and spoil its neighbours.
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j)
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    for (std::size_t j = 0; j < 4; ++j)
      out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 0x3f] : '=';
  }
  return out;
}

std::string upstreamRequest(const UpstreamUrl& url, std::string_view path, int ntripVersion,
                            std::string_view user, std::string_view password,
                            std::string_view version) {
  std::string request = "GET " + std::string(path) +
                        (ntripVersion == 1 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
  if (ntripVersion != 1) {
    // The port a Host field may leave out is HTTP's own 80, not the kNtripPort that
    // parseUpstreamUrl assumes, so a caster on 2101 gets "Host: caster:2101".
    const bool defaultPort = url.port == (url.tls ? kHttpsPort : 80);
    const bool ipv6 = url.host.find(':') != std::string::npos;
    request += "Host: " + (ipv6 ? "[" + url.host + "]" : url.host) +
               (defaultPort ? "" : ":" + std::to_string(url.port)) + "\r\n";
    request += "Ntrip-Version: Ntrip/2.0\r\n";
  }
  request += "User-Agent: NTRIP Corvanel/" + std::string(version) + "\r\n";
  if (!user.empty())
    request += "Authorization: Basic " +
               encodeBase64(std::string(user) + ":" + std::string(password)) + "\r\n";
  // HTTP/1.1 keeps connections open unless told otherwise; HTTP/1.0 needs no such line.
  if (ntripVersion != 1) request += "Connection: close\r\n";
  return request + "\r\n";
}

UpstreamAnswer classifyUpstreamAnswer(std::string_view bytes) {
  UpstreamAnswer answer;
  using Kind = UpstreamAnswer::Kind;
  const std::size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string_view::npos) {
    // Bytes that cannot begin a known answer are refused at once, without waiting for a line end
    // that may never come.
    if (!couldStartAnswer(bytes) || bytes.size() > kMaxAnswerHeader) answer.kind = Kind::garbage;
    return answer;
  }
  std::string_view line = bytes.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (startsWith(line, "ICY 200")) {
    answer.kind = Kind::streaming;
    // The stream follows this one line directly, with no wait for a header end: in "ICY 200
    // OK\r\n" the line feed is at 11, so the body starts at 12.
    answer.bodyStart = lineEnd + 1;
    return answer;
  }
  if (startsWith(line, "ERROR")) {
    if (line.find("Bad Password") != std::string_view::npos) {
      answer.kind = Kind::badPassword;
    } else {
      // status stays 0 here, by which answerText tells an ERROR line from an HTTP status.
      answer.kind = Kind::otherStatus;
    }
    answer.bodyStart = lineEnd + 1;
    return answer;
  }
  const std::optional<int> status = httpStatus(line);
  const bool table = startsWith(line, "SOURCETABLE 200");
  if (!status && !table) {
    answer.kind = Kind::garbage;
    return answer;
  }
  std::optional<std::size_t> end = findHeaderEnd(bytes);
  if (!end) {
    if (bytes.size() > kMaxAnswerHeader) answer.kind = Kind::garbage;
    return answer;
  }
  // Cut at the header's end so that headerValue cannot take body bytes for a field.
  std::string_view header = bytes.substr(0, *end);
  answer.bodyStart = *end;
  if (std::optional<std::string_view> coding = headerValue(header, "Transfer-Encoding"))
    answer.chunked = lastCodingChunked(*coding);
  // Has to return before status is read below: a SOURCETABLE line leaves it empty.
  if (table) {
    answer.kind = Kind::sourcetable;
    return answer;
  }
  answer.status = *status;
  if (*status == 200) {
    std::optional<std::string_view> type = headerValue(header, "Content-Type");
    // A 200 without a Content-Type counts as the stream.
    answer.kind = type && equalsIgnoringCase(*type, "gnss/sourcetable") ? Kind::sourcetable
                                                                         : Kind::streaming;
  } else if (*status == 401) {
    answer.kind = Kind::unauthorized;
  } else if (*status == 404) {
    answer.kind = Kind::notFound;
  } else {
    answer.kind = Kind::otherStatus;
  }
  return answer;
}

std::string answerText(const UpstreamAnswer& answer, std::string_view mountpoint) {
  using Kind = UpstreamAnswer::Kind;
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a newly added kind.
  switch (answer.kind) {
    case Kind::incomplete:
      return "no answer";
    case Kind::streaming:
      return "streaming";
    case Kind::unauthorized:
      return "401 Unauthorized (check upstream_user and the password file)";
    case Kind::badPassword:
      return "ERROR - Bad Password (check upstream_user and the password file)";
    case Kind::sourcetable:
      return "a sourcetable: no mountpoint " + std::string(mountpoint) + " there";
    case Kind::notFound:
      return "404 Not Found: no mountpoint " + std::string(mountpoint) + " there";
    case Kind::otherStatus:
      return answer.status ? "HTTP status " + std::to_string(answer.status)
                           : std::string("an ERROR line");
    case Kind::garbage:
      return "an answer that is neither NTRIP nor HTTP";
  }
  return "no answer";
}

// Names are compared whole and with regard to case, so "BASE" does not find "BASE1"; the first
// match wins. The result lacks "STR;", a form sourcetableRecord accepts as its header.
std::optional<std::string> strRecordFor(std::string_view table, std::string_view mountpoint) {
  std::string_view rest = table;
  while (!rest.empty()) {
    std::string_view line = nextLine(rest);
    if (!startsWith(line, "STR;")) continue;
    std::string_view fields = line.substr(4);
    if (fields.substr(0, fields.find(';')) == mountpoint) return std::string(fields);
  }
  return std::nullopt;
}

}  // namespace corvanel
