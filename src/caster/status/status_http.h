// The status listener: off unless a port is set, on 127.0.0.1 unless told
// otherwise, and behind HTTP Basic (user admin) on any other address. It
// is served by the caster's one event loop; nothing it does waits on a
// status client, so the stream never waits for one.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace corvanel {

struct CasterState;

// The user name the status listener asks for.
constexpr std::string_view kStatusUser = "admin";

// 127.0.0.0/8, ::1 or "localhost": only this machine can connect.
bool isLoopbackAddress(std::string_view address);

// Whether the settings ask for a password on the status listener.
bool statusNeedsPassword(std::uint16_t statusPort, std::string_view statusBind);

// What a complete request asks for.
enum class StatusRoute { page, json, metrics, usage, notFound, notAllowed, malformed };
StatusRoute routeStatusRequest(std::string_view request);

enum class StatusAuth { passed, noCredentials, wrongCredentials };
StatusAuth checkStatusAuth(std::string_view request, std::string_view password);

// A whole HTTP/1.1 response that closes the connection.
std::string statusResponse(std::string_view status, std::string_view contentType,
                           std::string_view body, std::string_view extraHeaders = {});

// Opens the status listener when a port is set. Nothing when it is open or
// off; otherwise the exit status, the reason written on errors.
std::optional<int> openStatusListener(CasterState& state, std::ostream& errors);
void startStatus(CasterState& state);
void closeStatus(CasterState& state);

}  // namespace corvanel
