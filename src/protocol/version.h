// The version the caster names in its replies and --version.
#pragma once

namespace corvanel {

constexpr const char* kVersion = "0.1.1";

}  // namespace corvanel
