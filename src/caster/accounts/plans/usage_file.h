// The usage state file on disk: read once at start, written whole to a
// file beside it and renamed over it, so a crash or a full disk leaves the
// old file or the new one, never half of one. Blocking: the caster writes
// it on its usage worker, off the loop.
#pragma once

#include <optional>
#include <string>

#include "caster/accounts/plans/usage.h"

namespace corvanel {

constexpr const char* kUsageFileName = "usage.state";

// A missing file is an empty book, no error; error: "PATH: reason".
UsageRead loadUsageFile(const std::string& path);

// Nothing when written; else "PATH: reason".
std::optional<std::string> writeUsageFile(const std::string& path, const std::string& text);

}  // namespace corvanel
