// Which Windows files may hold secrets (the clients and sources files, a
// relay's password file): those only their owner, the account the caster
// runs as, SYSTEM and the Administrators may read or change, as a mode of
// 0600 or 0640 on POSIX. Pure: the DACL comes from net/security/file_access.h.
#pragma once

#include <optional>
#include <string>

#include "net/security/file_access.h"

namespace corvanel {

// Why the file may not hold a secret, with the icacls command that mends
// it; none when it may. A deny entry is not weighed: the order of entries
// decides what it takes away, and a file is only refused for it, never
// passed.
std::optional<std::string> fileAccessProblem(const FileAccess& access,
                                             const RunningAccount& caster,
                                             const std::string& path);

}  // namespace corvanel
