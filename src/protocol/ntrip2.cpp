#include "protocol/ntrip2.h"

#include <cstdint>

#include "protocol/request.h"
#include "protocol/sourcetable.h"
#include "protocol/text.h"
#include "protocol/version.h"

namespace corvanel {
namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed",
                                     "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr",
                                       "May", "Jun", "Jul", "Aug",
                                       "Sep", "Oct", "Nov", "Dec"};

void appendPadded(std::string& out, std::int64_t value, std::size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

// The status line and the headers every 2.0 reply starts with.
std::string replyHead(std::string_view statusLine, std::string_view date) {
  std::string head(statusLine);
  head += "\r\nNtrip-Version: Ntrip/2.0\r\nServer: Corvanel/";
  head += kVersion;
  head += "\r\nDate: ";
  head += date;
  head += "\r\n";
  return head;
}

}  // namespace

bool isNtrip2Request(std::string_view request) {
  std::optional<std::string_view> version = headerValue(request, "Ntrip-Version");
  return version && equalsIgnoringCase(*version, "Ntrip/2.0");
}

std::optional<std::string_view> uploadMountpoint(std::string_view request) {
  std::string_view rest = upToZeroByte(request);
  std::string_view line = nextLine(rest);
  // HTTP puts exactly one space between the fields, and a path has no
  // blanks, so the line is taken apart at its two spaces.
  constexpr std::string_view kMethod = "POST /";
  if (line.substr(0, kMethod.size()) != kMethod) return std::nullopt;
  line.remove_prefix(kMethod.size());
  std::size_t space = line.find(' ');
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  std::string_view mountpoint = line.substr(0, space);
  std::string_view version = line.substr(space + 1);
  if (mountpoint.find('\t') != std::string_view::npos ||
      (version != "HTTP/1.1" && version != "HTTP/1.0"))
    return std::nullopt;
  return mountpoint;
}

std::optional<std::string> ntrip2SourceLoginTest(std::string_view request,
                                                 std::string_view password) {
  std::optional<std::string_view> mountpoint = uploadMountpoint(request);
  std::optional<Credentials> credentials = basicCredentials(request);
  if (!mountpoint || !credentials) return std::nullopt;
  bool passwordRight = secretsEqual(credentials->password, password);
  if (credentials->password.empty() || !passwordRight) return std::nullopt;
  return std::string(*mountpoint);
}

UploadFraming ntrip2UploadFraming(std::string_view request) {
  std::optional<std::string_view> expect = headerValue(request, "Expect");
  // 100-continue is the only expectation HTTP/1.1 defines.
  return {true, expect && equalsIgnoringCase(*expect, "100-continue"),
          isChunkedUpload(request)};
}

std::string ntripStrHeaderValue(std::string_view request) {
  return std::string(
      headerValue(request, "Ntrip-STR").value_or(std::string_view{}));
}

bool isChunkedUpload(std::string_view request) {
  std::optional<std::string_view> codings =
      headerValue(request, "Transfer-Encoding");
  if (!codings) return false;
  // Only the last coding frames the body; HTTP allows no other after it.
  std::size_t comma = codings->rfind(',');
  std::string_view last =
      comma == std::string_view::npos ? *codings : codings->substr(comma + 1);
  return equalsIgnoringCase(trimBlanks(last), "chunked");
}

std::string realmFor(std::string_view request) {
  std::string_view rest = upToZeroByte(request);
  std::string_view line = nextLine(rest);
  nextField(line);
  std::string realm;
  // A '"' or '\' would end the quoted string or escape its closing quote,
  // and a control byte could end the header line: none may pass.
  for (char c : nextField(line)) {
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') realm.push_back(c);
  }
  return realm;
}

std::string httpDate(std::time_t time) {
  // Computed from the seconds rather than with gmtime, which is neither
  // thread-safe nor spelled alike on every platform.
  constexpr std::int64_t kSecondsPerDay = 86400;
  std::int64_t seconds = static_cast<std::int64_t>(time);
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t secondOfDay = seconds % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  // Days are counted from 0000-03-01 in eras of 400 years (146097 days), so
  // each year's leap day is its last day and every era is alike.
  constexpr std::int64_t kDaysPerEra = 146097;
  const std::int64_t sinceMarchZero = days + 719468;
  const std::int64_t era =
      (sinceMarchZero >= 0 ? sinceMarchZero : sinceMarchZero - kDaysPerEra + 1) /
      kDaysPerEra;
  const std::int64_t dayOfEra = sinceMarchZero - era * kDaysPerEra;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 +
                                  dayOfEra / 36524 - dayOfEra / 146096) /
                                 365;
  const std::int64_t dayOfYear =
      dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months from March: 31, 30, 31, 30, 31 days repeat, hence 153 per five.
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const std::int64_t month =
      monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  // 1970-01-01 was a Thursday.
  const std::int64_t weekday = (days % 7 + 11) % 7;

  std::string text = kDayNames[weekday];
  text += ", ";
  appendPadded(text, day, 2);
  text += ' ';
  text += kMonthNames[month - 1];
  text += ' ';
  appendPadded(text, year, 4);
  text += ' ';
  appendPadded(text, secondOfDay / 3600, 2);
  text += ':';
  appendPadded(text, secondOfDay / 60 % 60, 2);
  text += ':';
  appendPadded(text, secondOfDay % 60, 2);
  text += " GMT";
  return text;
}

std::string ntrip2StreamReply(std::string_view date) {
  // The stream is not chunked: it ends with the connection, and rovers such
  // as Mission Planner cannot decode chunks.
  return replyHead("HTTP/1.1 200 OK", date) +
         "Cache-Control: no-store, no-cache, max-age=0\r\n"
         "Pragma: no-cache\r\n"
         "Connection: close\r\n"
         "Content-Type: gnss/data\r\n"
         "\r\n";
}

std::string ntrip2UnavailableReply(std::string_view date,
                                   std::optional<long long> retryAfterSeconds) {
  std::string retryAfter;
  if (retryAfterSeconds) retryAfter = "Retry-After: " + std::to_string(*retryAfterSeconds) + "\r\n";
  return replyHead("HTTP/1.1 503 Service Unavailable", date) + retryAfter +
         "Connection: close\r\n"
         "Content-Length: 0\r\n"
         "\r\n";
}

std::string ntrip2NotFoundReply(std::string_view date) {
  return replyHead("HTTP/1.1 404 Not Found", date) +
         "Connection: close\r\n"
         "Content-Length: 0\r\n"
         "\r\n";
}

std::string ntrip2ForbiddenReply(std::string_view date) {
  return replyHead("HTTP/1.1 403 Forbidden", date) +
         "Connection: close\r\n"
         "Content-Length: 0\r\n"
         "\r\n";
}

std::string ntrip2UnauthorizedReply(std::string_view realm,
                                    std::string_view date) {
  return replyHead("HTTP/1.1 401 Unauthorized", date) +
         "WWW-Authenticate: Basic realm=\"" + std::string(realm) +
         "\"\r\n"
         "Connection: close\r\n"
         "Content-Length: 0\r\n"
         "\r\n";
}

std::string ntrip2SourcetableReply(std::string_view record,
                                   std::string_view date) {
  std::string body = sourcetableBody(record);
  return replyHead("HTTP/1.1 200 OK", date) +
         "Connection: close\r\n"
         "Content-Type: gnss/sourcetable\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n"
         "\r\n" + body;
}

std::string ntrip2SourceReply(std::string_view date) {
  return replyHead("HTTP/1.1 200 OK", date) + "Connection: close\r\n\r\n";
}

}  // namespace corvanel
