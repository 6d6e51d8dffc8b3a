// Whether a setting's text is a numeric IP address, so a mistyped address
// is refused with the other bad settings before anything starts, rather
// than failing at bind time.
#pragma once

#include <string_view>

namespace corvanel {

// Dotted-quad IPv4, each part 0 to 255 without leading zeros ("0.0.0.0").
bool isIpv4Address(std::string_view text);
// IPv6 in its text forms: eight groups of up to four hex digits, one "::"
// standing for a run of zero groups, an IPv4 address as the last 32 bits
// ("::", "::1", "2001:db8::1", "::ffff:192.0.2.1"). No zone ("%eth0").
bool isIpv6Address(std::string_view text);
bool isIpAddress(std::string_view text);

}  // namespace corvanel
