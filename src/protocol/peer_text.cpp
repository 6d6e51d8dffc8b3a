/*
 * Builds the log description of a login, either from the raw header or from a ParsedRequest. The
 * two loginDescription overloads write the same fields in the same order, so a change to one
 * belongs in the other as well. Peer-sent values pass through appendQuoted and escapeForLog, while
 * the address goes in as given, without quotes or escapes.
 */
#include "protocol/peer_text.h"

#include <optional>

#include "protocol/ntrip2.h"
#include "protocol/parsed_request.h"
#include "protocol/request.h"
#include "protocol/text.h"

namespace corvanel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kCutMark = "...";

// The form one byte takes in a log line.
std::string escapedByte(unsigned char byte) {
  if (byte == '"') return "\\\"";
  if (byte == '\\') return "\\\\";
  // The high and low half of the byte each pick a digit: a line feed, 0x0A, becomes \x0a.
  if (byte < 0x20 || byte > 0x7E)
    return {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
  return std::string(1, static_cast<char>(byte));
}

void appendQuoted(std::string& out, std::string_view name,
                  std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += escapeForLog(value);
  out += '"';
}

}  // namespace

std::string escapeForLog(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    // Plain char may be signed; without the cast a byte above 0x7F could turn negative.
    std::string piece = escapedByte(static_cast<unsigned char>(c));
    // A piece goes in whole or not at all, so an escape is never split. With limit 64 and 62
    // characters written, a line feed needs four and ends the text. The mark comes on top of the
    // limit, so the result can reach 67.
    if (out.size() + piece.size() > limit) {
      out += kCutMark;
      break;
    }
    out += piece;
  }
  return out;
}

std::string loginDescription(std::string_view address, std::string_view request,
                             bool source) {
  std::string out = "address=";
  out += address;
  appendQuoted(out, "mountpoint", requestedMountpoint(request));
  if (!source) {
    std::optional<Credentials> credentials = basicCredentials(request);
    // Missing credentials give user="" and do not drop the field.
    appendQuoted(out, "user", credentials ? credentials->user : std::string());
  }
  // A 1.0 source names itself in Source-Agent, everyone else in User-Agent.
  std::optional<std::string_view> agent;
  if (source) agent = headerValue(request, "Source-Agent");
  if (!agent) agent = headerValue(request, "User-Agent");
  appendQuoted(out, "agent", agent.value_or(std::string_view()));
  out += isNtrip2Request(request) ? " ntrip=2.0" : " ntrip=1.0";
  return out;
}

std::string loginDescription(std::string_view address, const ParsedRequest& request,
                             bool source) {
  std::string out = "address=";
  out += address;
  appendQuoted(out, "mountpoint", request.mountpoint);
  if (!source) {
    appendQuoted(out, "user",
                 request.credentials ? request.credentials->user : std::string());
  }
  appendQuoted(out, "agent", agentOf(request, source));
  out += request.ntrip2 ? " ntrip=2.0" : " ntrip=1.0";
  return out;
}

}  // namespace corvanel
