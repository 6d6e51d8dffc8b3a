/*
 * Holds the escaping and number formatting that the status forms share. The three escapers go
 * through their text byte by byte and accept any bytes, differing only in what they write for
 * those their form can't hold.
 */
#include <cmath>
#include <cstdio>

#include "caster/status/status_render.h"

namespace corvanel {

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, a byte such as 0xE9 is negative and would count as a control byte
    // below 0x20; the unsigned copy makes it 233.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) break;
        if (byte > 0x7F) {
          out += "&#" + std::to_string(byte) + ";";
          break;
        }
        out += c;
    }
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string labelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (byte < 0x20 || byte >= 0x7F) out += '?';
    else out += c;
  }
  return out;
}

std::string_view fixQualityName(int quality) {
  static const char* const kNames[] = {"no fix",     "GPS",       "DGPS",
                                       "PPS",        "RTK fixed", "RTK float",
                                       "estimated",  "manual",    "simulation"};
  if (quality < 0 || quality > 8) return "other";
  return kNames[quality];
}

std::string fixed(double value, int digits) {
  // The text "nan" or "inf" would not be valid JSON.
  if (!std::isfinite(value)) value = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace corvanel
