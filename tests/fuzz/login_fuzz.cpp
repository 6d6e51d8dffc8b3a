// libFuzzer target: request framing, Base64 and the login tests of both
// sides, 1.0 and 2.0, over arbitrary bytes. Beyond crashes and sanitizer
// reports it checks that their results stay self-consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "protocol/ntrip2.h"
#include "protocol/parsed_request.h"
#include "protocol/peer_text.h"
#include "protocol/request.h"
#include "protocol/sourcetable.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::int64_t number(std::string_view text) {
  std::int64_t value = 0;
  for (char c : text) {
    check(c >= '0' && c <= '9');
    value = value * 10 + (c - '0');
  }
  return value;
}

// Reads an IMF-fixdate back into seconds by counting days the other way
// round (years, then months), so a slip in either direction shows.
std::int64_t secondsOfDate(std::string_view date) {
  check(date.size() == 29 && date.substr(25) == " GMT");
  constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::size_t monthAt = kMonths.find(date.substr(8, 3));
  check(monthAt != std::string_view::npos && monthAt % 3 == 0);
  const std::int64_t year = number(date.substr(12, 4));
  const std::int64_t month = static_cast<std::int64_t>(monthAt / 3) + 1;
  const std::int64_t day = number(date.substr(5, 2));
  auto isLeap = [](std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  };
  const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  check(day >= 1 && day <= monthDays[month - 1] + (month == 2 && isLeap(year)));
  std::int64_t days = 0;
  for (std::int64_t y = 1970; y < year; ++y) days += isLeap(y) ? 366 : 365;
  for (std::int64_t y = year; y < 1970; ++y) days -= isLeap(y) ? 366 : 365;
  for (std::int64_t m = 1; m < month; ++m)
    days += monthDays[m - 1] + (m == 2 && isLeap(year));
  days += day - 1;
  constexpr std::string_view kDays = "ThuFriSatSunMonTueWed";
  check(kDays.substr(static_cast<std::size_t>((days % 7 + 7) % 7) * 3, 3) ==
        date.substr(0, 3));
  const std::int64_t hours = number(date.substr(17, 2));
  const std::int64_t minutes = number(date.substr(20, 2));
  const std::int64_t seconds = number(date.substr(23, 2));
  check(hours < 24 && minutes < 60 && seconds < 60);
  return days * 86400 + hours * 3600 + minutes * 60 + seconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // Any eight bytes are a time for the date: from year 0 to year 9999.
  if (size >= 8) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, data, sizeof raw);
    constexpr std::int64_t kYearZero = -62167219200;
    constexpr std::uint64_t kSpan = 253402300800 - kYearZero;
    const std::int64_t time = kYearZero + static_cast<std::int64_t>(raw % kSpan);
    check(secondsOfDate(httpDate(static_cast<std::time_t>(time))) == time);
  }

  if (auto end = findHeaderEnd(bytes)) {
    check(*end >= 1 && *end <= size);
    check(bytes[*end - 1] == '\n');
    check(*end <= kMaxRequestSize || size > kMaxRequestSize);
    bytes = bytes.substr(0, *end);
  }

  // The password is on the line, or in the Basic credentials of a line
  // that names only the mountpoint.
  if (auto mountpoint = sourceLoginTest(bytes, "src-pw")) {
    check(!mountpoint->empty());
    check(bytes.substr(0, 6) == "SOURCE");
    auto credentials = basicCredentials(bytes);
    check(bytes.find("src-pw") != std::string_view::npos ||
          (credentials && credentials->password == "src-pw"));
  }
  // A request that passes the rover's test must carry the credentials
  // encoded, so the right encoded text must be in it.
  if (clientLoginTest(bytes, "rover", "rover-pw")) {
    check(bytes.find("cm92ZXI6cm92ZXItcHc=") != std::string_view::npos);
  }

  // An upload logs in with the password whatever the user name, 2.0 or
  // not; one that fails is never taken for something other than a login.
  if (auto mountpoint = ntrip2SourceLoginTest(bytes, "src-pw")) {
    check(uploadMountpoint(bytes) == std::string_view(*mountpoint));
    auto credentials = basicCredentials(bytes);
    check(credentials && credentials->password == "src-pw");
  } else if (uploadMountpoint(bytes)) {
    check(sourceRefusal(bytes) != Refusal::notALogin);
  }
  // A request that could be read two ways is refused as that on both
  // sides; a zero byte always makes one.
  if (isMalformedRequest(bytes)) {
    check(sourceRefusal(bytes) == Refusal::malformed);
    check(clientRefusal(bytes) == Refusal::malformed);
  }
  if (bytes.find('\0') != std::string_view::npos) check(isMalformedRequest(bytes));
  if (auto mountpoint = uploadMountpoint(bytes)) {
    check(!mountpoint->empty() && bytes.substr(0, 6) == "POST /");
  }
  for (char c : realmFor(bytes)) {
    check(c >= 0x20 && c <= 0x7E && c != '"' && c != '\\');
  }
  // A source's own record stays one line of 19 fields, 2.0 as 1.0.
  std::string record = sourcetableRecord("M", ntripStrHeaderValue(bytes));
  check(record.find_first_of("\r\n") == std::string::npos);
  UploadFraming framing = ntrip2UploadFraming(bytes);
  check(framing.ntrip2 && framing.chunked == isChunkedUpload(bytes));

  // The header read once says what each question of the bytes says.
  const ParsedRequest parsed = parseRequest(bytes);
  check(parsed.mountpoint == requestedMountpoint(bytes));
  check(parsed.ntrip2 == isNtrip2Request(bytes));
  check(parsed.malformed == isMalformedRequest(bytes));
  check((parsed.kind == RequestKind::sourcetable) == isSourcetableRequest(bytes));
  check(parsed.isUpload() == uploadMountpoint(bytes).has_value());
  check(sourceRefusal(parsed) == sourceRefusal(bytes));
  check(clientRefusal(parsed) == clientRefusal(bytes));
  check(sourceLoginTest(parsed, "src-pw") == sourceLoginTest(bytes, "src-pw"));
  check(ntrip2SourceLoginTest(parsed, "src-pw") == ntrip2SourceLoginTest(bytes, "src-pw"));
  check(clientLoginTest(parsed, "rover", "rover-pw") ==
        clientLoginTest(bytes, "rover", "rover-pw"));
  check(parsed.realm == realmFor(bytes));
  check(sourceStrHeader(parsed) ==
        (parsed.isUpload() ? ntripStrHeaderValue(bytes) : strHeaderValue(bytes)));
  if (parsed.isUpload()) {
    check(uploadFraming(parsed).chunked == framing.chunked);
    check(uploadFraming(parsed).expectsContinue == framing.expectsContinue);
  }
  for (bool source : {true, false})
    check(loginDescription("192.0.2.7", parsed, source) ==
          loginDescription("192.0.2.7", bytes, source));
  const std::optional<SourceOffer> offer = sourceOffer(parsed);
  const std::optional<SourceOffer> offered = sourceOffer(bytes);
  check(offer.has_value() == offered.has_value());
  if (offer && offered)
    check(offer->mountpoint == offered->mountpoint && offer->password == offered->password &&
          offer->user == offered->user);

  if (auto decoded = decodeBase64(bytes)) {
    std::size_t padding = 0;
    if (!bytes.empty() && bytes.back() == '=') ++padding;
    if (bytes.size() > 1 && bytes[bytes.size() - 2] == '=') ++padding;
    check(decoded->size() == bytes.size() / 4 * 3 - padding);
  }
  return 0;
}
