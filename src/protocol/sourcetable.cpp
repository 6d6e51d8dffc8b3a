#include "protocol/sourcetable.h"

#include <cstdio>
#include <vector>

#include "protocol/text.h"
#include "protocol/version.h"

namespace corvanel {
namespace {

// NTRIP 1.0 defines an STR record as 19 fields, the first being "STR".
constexpr std::size_t kStrFieldCount = 19;

// Keeps printable ASCII only: a line break or control byte from a source
// could otherwise end the record and start a line of the source's choosing,
// and bytes outside ASCII have no agreed meaning in a table. Dropping them
// (rather than putting a stand-in there) keeps a field such as "48.1\t"
// readable as the number it was meant to be. Within one field a ';' would
// shift every field after it, so there it goes too.
std::string tableText(std::string_view text, bool oneField) {
  std::string kept;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || (oneField && c == ';')) continue;
    kept.push_back(c);
  }
  return kept;
}

// Where the fields sit after "STR".
constexpr std::size_t kFormatDetails = 3;
constexpr std::size_t kNavigationSystems = 5;
constexpr std::size_t kLatitude = 8;
constexpr std::size_t kLongitude = 9;

// Two decimals, as tables write positions.
std::string degrees(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  // -0.001 rounds to "-0.00": the same place as "0.00".
  return std::string(text) == "-0.00" ? "0.00" : text;
}

void fillEmpty(std::vector<std::string>& fields, const StreamFacts& facts) {
  auto fill = [&fields](std::size_t at, const std::string& value) {
    if (fields[at].empty()) fields[at] = tableText(value, true);
  };
  fill(kFormatDetails, facts.formatDetails);
  fill(kNavigationSystems, facts.navigationSystems);
  if (facts.hasPosition) {
    fill(kLatitude, degrees(facts.latitude));
    fill(kLongitude, degrees(facts.longitude));
  }
}

constexpr std::size_t kIdentifier = 1;
constexpr std::size_t kFormat = 2;
constexpr std::size_t kNetwork = 6;
constexpr std::size_t kCountry = 7;
constexpr std::size_t kNmea = 10;

void fixFields(std::vector<std::string>& fields, const FixedFields& fixed) {
  auto fix = [&fields](std::size_t at, const std::string& value) {
    if (!value.empty()) fields[at] = tableText(value, true);
  };
  fix(kIdentifier, fixed.identifier);
  fix(kFormat, fixed.format);
  fix(kFormatDetails, fixed.formatDetails);
  fix(kNavigationSystems, fixed.navigationSystems);
  fix(kNetwork, fixed.network);
  fix(kCountry, fixed.country);
  if (fixed.latitude) fields[kLatitude] = degrees(*fixed.latitude);
  if (fixed.longitude) fields[kLongitude] = degrees(*fixed.longitude);
  if (fixed.nmea) fields[kNmea] = *fixed.nmea ? "1" : "0";
}

}  // namespace

std::string sourcetableRecord(std::string_view mountpoint,
                              std::string_view strHeader,
                              const StreamFacts& facts, const FixedFields& fixed) {
  const std::string name = tableText(mountpoint, true);
  const std::string header = tableText(strHeader, false);
  std::string_view value = trimBlanks(header);
  std::vector<std::string> fields;
  if (value.empty()) {
    // mountpoint;identifier;format;format-details;carrier;nav-system;network;
    // country;latitude;longitude;nmea;solution;generator;compression;
    // authentication;fee;bitrate;misc
    fields = {name, name, "RTCM 3", "", "0", "", "", "", "", "", "0", "0",
              "", "", "B", "N", "0", ""};
    fillEmpty(fields, facts);
    // A table needs a number in the position fields.
    if (fields[kLatitude].empty()) fields[kLatitude] = "0.00";
    if (fields[kLongitude].empty()) fields[kLongitude] = "0.00";
  } else {
    if (value.substr(0, 4) == "STR;") value.remove_prefix(4);
    for (std::size_t at = 0;;) {
      std::size_t end = value.find(';', at);
      fields.emplace_back(value.substr(at, end - at));
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    // The caster lists the source where it logged in, whatever it calls
    // itself.
    fields[0] = name;
    fields.resize(kStrFieldCount - 1);
    fillEmpty(fields, facts);
  }
  fixFields(fields, fixed);
  std::string record = "STR";
  for (const std::string& field : fields) {
    record += ';';
    record += field;
  }
  return record;
}

std::string sourcetableBody(std::string_view record) {
  std::string body(record);
  if (!body.empty()) body += "\r\n";
  return body + "ENDSOURCETABLE\r\n";
}

std::string sourcetableAnswer(std::string_view record) {
  // Content-Length counts the whole body, ENDSOURCETABLE line included.
  std::string body = sourcetableBody(record);
  return std::string("SOURCETABLE 200 OK\r\nServer: Corvanel/") + kVersion +
         "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace corvanel
