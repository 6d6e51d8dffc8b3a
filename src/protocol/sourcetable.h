// The sourcetable: the one STR record of the logged-in source and the answer
// a rover gets when it asks for the table. Pure functions of their input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// What the caster learnt from the stream itself; empty texts where it has
// learnt nothing yet.
struct StreamFacts {
  std::string formatDetails;      // e.g. "1005(10),1077(1)"
  std::string navigationSystems;  // e.g. "GPS+GLO"
  bool hasPosition = false;       // the station's, from 1005 or 1006
  double latitude = 0;
  double longitude = 0;
};

// What the operator fixed for a mountpoint's record; empty texts and absent
// values leave the field to the source and the stream.
struct FixedFields {
  std::string identifier;
  std::string format;
  std::string formatDetails;
  std::string navigationSystems;
  std::string network;
  std::string country;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<bool> nmea;
};

// The source's STR record, without its line end. Built from the source's STR
// header when it has one, else a minimal record; always 19 fields of
// printable text, so a source cannot add lines or records to the table.
// Fields the header left empty (or all of them, without one) are filled
// from the stream's facts: format details, navigation systems, latitude
// and longitude. A field the source sent wins over the stream, and a field
// the operator fixed wins over both.
std::string sourcetableRecord(std::string_view mountpoint,
                              std::string_view strHeader,
                              const StreamFacts& facts = StreamFacts(),
                              const FixedFields& fixed = FixedFields());

// The body of the table: the records, one a line without its line end
// (none while no source is logged in, given as an empty text), and the
// closing line.
std::string sourcetableBody(std::string_view record);

// The whole NTRIP 1.0 answer to a sourcetable request.
std::string sourcetableAnswer(std::string_view record);

}  // namespace corvanel
