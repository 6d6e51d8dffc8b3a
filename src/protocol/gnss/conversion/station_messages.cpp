/*
 * Packs and unpacks station message payloads bit by bit, each starting with its 12-bit type. The
 * two readers of a given type check that type and a minimum size before touching a field, and
 * answer with nothing otherwise. No state is kept between calls, so they may come in any order.
 */
#include "protocol/gnss/conversion/station_messages.h"

#include <cmath>

#include "protocol/gnss/conversion/rtcm_bits.h"

namespace corvanel {
namespace {

constexpr std::size_t kMostText = 31;

void counted(RtcmBitWriter& bits, std::string_view text) {
  // Cut before the count is written, so that the count always matches the characters that follow
  // it.
  text = text.substr(0, kMostText);
  bits.u(text.size(), 8);
  bits.text(text);
}

}  // namespace

std::optional<std::string> stationPointWithHeight(std::string_view payload1005,
                                                  double antennaHeight) {
  if (rtcmMessageType(payload1005) != 1005 || payload1005.size() < 19) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload1005.data());
  RtcmBitReader in(bytes, payload1005.size());
  RtcmBitWriter out;
  in.skip(12);
  out.u(1006, 12);
  // The 140 bits after the type, as they came.
  for (int i = 0; i < 140; ++i) out.u(in.u(1), 1);
  // Steps of 0.1 mm: 1.5 m gives 15000. A negative height is sent as 0 and one above 6.5535 m as
  // 65535, since the field has 16 bits.
  const double units = std::round(antennaHeight * 1e4);
  out.u(static_cast<std::uint64_t>(std::fmax(0.0, std::fmin(65535.0, units))), 16);
  return out.bytes();
}

std::string antennaDescriptor(unsigned station, const AntennaDescription& description) {
  RtcmBitWriter bits;
  bits.u(1008, 12);
  bits.u(station, 12);
  counted(bits, description.antenna);
  bits.u(description.setup, 8);
  counted(bits, description.antennaSerial);
  return bits.bytes();
}

std::string receiverDescriptor(unsigned station, const AntennaDescription& description) {
  RtcmBitWriter bits;
  bits.u(1033, 12);
  bits.u(station, 12);
  counted(bits, description.antenna);
  bits.u(description.setup, 8);
  counted(bits, description.antennaSerial);
  counted(bits, description.receiver);
  counted(bits, description.firmware);
  counted(bits, description.receiverSerial);
  return bits.bytes();
}

std::optional<GlonassChannel> glonassChannelOf(std::string_view payload1020) {
  if (rtcmMessageType(payload1020) != 1020 || payload1020.size() < 3) return std::nullopt;
  RtcmBitReader bits(reinterpret_cast<const std::uint8_t*>(payload1020.data()),
                     payload1020.size());
  bits.skip(12);
  const auto slot = static_cast<unsigned>(bits.u(6));
  // Sent with 7 added: 0 means -7 and 13 means 6, so 14 and above are refused below.
  const auto channel = static_cast<int>(bits.u(5)) - 7;
  if (slot < 1 || slot > 24 || channel > 6) return std::nullopt;
  return GlonassChannel{slot, channel};
}

// The type is not looked at, so ask only for messages that have the station here: in a 1020 these
// bits begin with the slot.
std::optional<unsigned> stationIdOf(std::string_view payload) {
  if (payload.size() < 3) return std::nullopt;
  RtcmBitReader bits(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  bits.skip(12);
  return static_cast<unsigned>(bits.u(12));
}

}  // namespace corvanel
