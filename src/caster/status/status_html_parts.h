// What the status page's HTML files share: the small pieces every section
// is made of, and the mountpoints' sections (status_html_mounts.cpp) the
// page (status_html.cpp) puts together.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "caster/status/status_render.h"

namespace corvanel::html {

// A table of name and value rows.
class Rows {
 public:
  Rows& row(std::string_view name, const std::string& valueHtml) {
    out_ += "<tr><th>" + std::string(name) + "</th><td>" + valueHtml + "</td></tr>";
    return *this;
  }
  Rows& text(std::string_view name, std::string_view value) {
    return row(name, value.empty() ? "<span class=\"none\">none</span>" : htmlEscape(value));
  }
  std::string done() const { return "<table>" + out_ + "</table>"; }

 private:
  std::string out_;
};

inline std::string cell(const std::string& html, bool number = false) {
  return number ? "<td class=\"n\">" + html + "</td>" : "<td>" + html + "</td>";
}

inline std::string header(std::initializer_list<const char*> names) {
  std::string out = "<tr>";
  for (const char* name : names) out += "<th>" + std::string(name) + "</th>";
  return out + "</tr>";
}

inline std::string seconds(double value) { return fixed(value, 1) + " s"; }

// A measured interval with the digits it needs: 0.05 s is not 0.1 s.
inline std::string interval(double value) {
  return fixed(value, value < 1 ? 3 : value < 10 ? 2 : 1) + " s";
}

inline std::string noneText(std::string_view text) {
  return "<p class=\"none\">" + std::string(text) + "</p>";
}

inline std::string degreesText(double latitude, double longitude) {
  return fixed(latitude, 7) + "&deg;, " + fixed(longitude, 7) + "&deg;";
}

// The sources waiting to take over the mountpoint's stream (the unnamed
// one without a sources file).
std::string waitingSection(const StatusView& view, const std::string& mountpoint);
// waiting: the sources waiting to take this one's place, as HTML.
std::string sourceSection(const SourceView& source, const std::string& waiting);
// The caster for one stream: its rovers, each in full.
std::string roversSection(const StatusView& view);
// Declared mountpoints: one row each, every rover on one table, then each
// mountpoint's own section.
std::string overviewSection(const StatusView& view);
std::string allRoversSection(const StatusView& view);
std::string mountSections(const StatusView& view);

}  // namespace corvanel::html
