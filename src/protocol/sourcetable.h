// The sourcetable: the one STR record of the logged-in source and the answer
// a rover gets when it asks for the table. Pure functions of their input.
#pragma once

#include <string>
#include <string_view>

namespace corvanel {

// The source's STR record, without its line end. Built from the source's STR
// header when it has one, else a minimal record; always 19 fields of
// printable text, so a source cannot add lines or records to the table.
std::string sourcetableRecord(std::string_view mountpoint,
                              std::string_view strHeader);

// The body of the table: the record (none while no source is logged in,
// given as an empty text) and the closing line.
std::string sourcetableBody(std::string_view record);

// The whole NTRIP 1.0 answer to a sourcetable request.
std::string sourcetableAnswer(std::string_view record);

}  // namespace corvanel
