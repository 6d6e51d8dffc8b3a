// Peer-sent text made fit for a log line: cut short and with every byte
// that could break or forge a line written as an escape. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanel {

// Longest run of a peer's text a log line carries; user agents are rarely
// longer, and a hostile one cannot make a line long.
constexpr std::size_t kLoggedTextLimit = 64;

// The text with control characters, bytes above 0x7E, '"' and '\' written
// as \xNN (\" and \\ for the last two), so it can stand between quotes on
// one line; cut after limit characters of output, "..." marking the cut.
std::string escapeForLog(std::string_view text,
                         std::size_t limit = kLoggedTextLimit);

// Who logged in, for the operator's log: the address, then the mountpoint,
// the user (rovers only: a source's user name is never examined), the
// agent and the NTRIP version, each peer-sent value escaped and quoted:
//   address=192.0.2.7 mountpoint="MOUNT" agent="NTRIP RTKLIB/2.4.3" ntrip=1.0
// Never any password: the SOURCE line's second field is skipped and only
// the user name is taken from Basic credentials.
std::string loginDescription(std::string_view address, std::string_view request,
                             bool source);
struct ParsedRequest;
std::string loginDescription(std::string_view address, const ParsedRequest& request,
                             bool source);

}  // namespace corvanel
