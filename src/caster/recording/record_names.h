// Where a mountpoint's recording goes: DIR/MOUNT/YYYY/MOUNT-YYYYMMDD-HH.rtcm3,
// one file per UTC hour of the bytes' arrival. Pure: no file is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// Whether a mountpoint's name may become a folder and file name as it is:
// 1 to 100 letters, digits, '.', '_' or '-', and neither "." nor "..".
// The name may come from the peer, so nothing else ever reaches a path.
bool recordableName(std::string_view mountpoint);

// Hours since the epoch of a time in seconds since the epoch, rounded down.
std::int64_t hourOf(std::int64_t secondsSinceEpoch);

// "MOUNT/2026/MOUNT-20261215-23.rtcm3" for the hour (see hourOf), relative
// to the recording folder.
std::string hourFilePath(const std::string& mountpoint, std::int64_t hour);

// The hour a file of the mountpoint's is named for, when name is such a
// file's name (without its folders); nothing for any other name.
std::optional<std::int64_t> hourOfFileName(std::string_view mountpoint,
                                           std::string_view name);

}  // namespace corvanel
