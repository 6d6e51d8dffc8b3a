// The status page's three forms, pure functions of a StatusView: the HTML
// page, JSON and Prometheus text. Every text a peer sent is escaped for the
// form it goes into.
#pragma once

#include <string>
#include <string_view>

#include "caster/status/status_view.h"

namespace corvanel {

// Text for HTML element content and quoted attribute values: & < > " '
// as entities, control bytes dropped, bytes past ASCII as numeric
// references (read as Latin-1, so any bytes make a valid page).
std::string htmlEscape(std::string_view text);
// A JSON string with its quotes; control bytes and bytes past ASCII as
// \u escapes (read as Latin-1), so any bytes make valid JSON.
std::string jsonString(std::string_view text);
// A Prometheus label value without its quotes: \ " and line feed escaped,
// other control bytes and bytes past ASCII as '?' (labels must be UTF-8).
std::string labelValue(std::string_view text);

// "RTK fixed" and the like, for a GGA fix quality.
std::string_view fixQualityName(int quality);

// A number with the given digits after the point ("12.35").
std::string fixed(double value, int digits);

// A nearest-base pool's members as the page shows them, and which of them
// serves one of its rovers.
std::string poolText(const PoolView& pool);
std::string poolRoverText(const PoolRoverView& rover);

std::string renderHtml(const StatusView& view);
std::string renderJson(const StatusView& view);
// Prometheus text exposition format 0.0.4.
std::string renderMetrics(const StatusView& view);

}  // namespace corvanel
