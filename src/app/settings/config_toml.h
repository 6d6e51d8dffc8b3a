// toml++ as the config file's readers use it: header-only, so cross builds
// need only its headers, and without exceptions, so a bad file is a result
// like any other.
#pragma once

#ifndef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#endif
#ifndef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0
#endif
#include <toml++/toml.h>

#include <cstddef>

namespace corvanel {

inline std::size_t lineOf(const toml::node& node) {
  return static_cast<std::size_t>(node.source().begin.line);
}

}  // namespace corvanel
