// Small helpers for reading request text: lines, blank-separated fields and
// header fields, all without copying.
#pragma once

#include <optional>
#include <string_view>

namespace corvanel {

bool isBlank(char c);
char lowerAscii(char c);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string_view trimBlanks(std::string_view text);

// Splits off the next line (without its CR LF or LF) from rest.
std::string_view nextLine(std::string_view& rest);
// Splits off the next blank-separated field; empty when none is left.
std::string_view nextField(std::string_view& rest);

// A file's text without the UTF-8 byte-order mark that Windows editors
// write at its start, which would otherwise become part of its first line.
std::string_view withoutByteOrderMark(std::string_view text);

// Requests are read as text: a zero byte ends them.
std::string_view upToZeroByte(std::string_view request);

// The value of the first header field called name (compared without regard
// to case), blanks around it removed; nothing when the request has none.
// The request line is never taken for a header.
std::optional<std::string_view> headerValue(std::string_view request,
                                            std::string_view name);

}  // namespace corvanel
