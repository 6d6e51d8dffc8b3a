/*
 * Cuts text into lines, fields and header values by returning views into the caller's buffer, so a
 * result is valid just as long as that buffer. The line and field cutters also move the caller's
 * view past what they took. headerValue builds on them: it cuts the text at a zero byte, drops the
 * first line and compares names line by line.
 */
#include "protocol/text.h"

namespace corvanel {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Independent of the locale: bytes outside A to Z pass unchanged.
char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view nextLine(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  // Without a line feed the rest becomes empty, so a loop on rest ends after an unterminated last
  // line.
  rest = end == std::string_view::npos ? std::string_view{}
                                       : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view nextField(std::string_view& rest) {
  std::size_t start = 0;
  while (start < rest.size() && isBlank(rest[start])) ++start;
  std::size_t end = start;
  while (end < rest.size() && !isBlank(rest[end])) ++end;
  std::string_view field = rest.substr(start, end - start);
  rest = rest.substr(end);
  return field;
}

std::string_view withoutByteOrderMark(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (text.substr(0, kMark.size()) == kMark) text.remove_prefix(kMark.size());
  return text;
}

std::string_view upToZeroByte(std::string_view request) {
  return request.substr(0, request.find('\0'));
}

std::optional<std::string_view> headerValue(std::string_view request,
                                            std::string_view name) {
  std::string_view rest = upToZeroByte(request);
  nextLine(rest);
  // A blank line does not stop the search, so a caller whose text runs on into a body cuts it at
  // the header's end first.
  while (!rest.empty()) {
    std::string_view line = nextLine(rest);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        equalsIgnoringCase(line.substr(0, colon), name))
      return trimBlanks(line.substr(colon + 1));
  }
  return std::nullopt;
}

}  // namespace corvanel
