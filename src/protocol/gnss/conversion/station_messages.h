// The station's own messages a derived stream adds or rewrites: 1006 from
// a 1005 with the antenna height, 1008 and 1033 naming the antenna and the
// receiver, and the frequency channel a 1020 ephemeris gives. Pure and
// table-tested.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// The 1006 for a 1005 payload: the same station and point, with the
// antenna's height in metres (0 to 6.5535, to 0.1 mm). Nothing for a
// payload that is no whole 1005.
std::optional<std::string> stationPointWithHeight(std::string_view payload1005,
                                                  double antennaHeight);

struct AntennaDescription {
  std::string antenna;  // the IGS name, e.g. "ADVNULLANTENNA"
  unsigned setup = 0;
  std::string antennaSerial;
  std::string receiver;
  std::string firmware;
  std::string receiverSerial;
};

// The text fields hold at most 31 characters each; longer ones are cut.
std::string antennaDescriptor(unsigned station, const AntennaDescription& description);  // 1008
std::string receiverDescriptor(unsigned station, const AntennaDescription& description);  // 1033

// A 1020's slot (1 to 24) and frequency channel (-7 to 6); nothing for
// another payload.
struct GlonassChannel {
  unsigned slot;
  int channel;
};
std::optional<GlonassChannel> glonassChannelOf(std::string_view payload1020);

// The reference station id every message here and every observation
// message carries after its type; nothing for a payload too short.
std::optional<unsigned> stationIdOf(std::string_view payload);

}  // namespace corvanel
