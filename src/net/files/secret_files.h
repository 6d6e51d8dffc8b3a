// What to say of a secret the caster may not use when it is a container's:
// docker and podman mount secrets under /run/secrets/, with the owner and
// mode they were given, which chmod inside the container cannot change.
// POSIX only: Windows reads no secret file.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <string_view>

namespace corvanel {

inline bool isMountedSecret(std::string_view path) {
  return path.substr(0, 13) == "/run/secrets/";
}

// Appended to why a mounted secret was refused: where its owner and mode
// are set instead.
inline std::string mountedSecretAdvice() {
  const std::string uid = std::to_string(::geteuid());
  return "; a container's secret keeps the owner and mode it was made with: give it uid " +
         uid + " and mode 0400 (podman run --secret NAME,uid=" + uid +
         ",mode=0400), or, where the file itself is mounted (docker compose), chown " + uid +
         " and chmod 600 it on the host";
}

// Why path could not be opened (errno error), with the advice for a mounted
// secret the caster's user may not read.
inline std::string openProblem(std::string_view path, int error) {
  std::string text = std::strerror(error);
  if (error == EACCES && isMountedSecret(path)) text += mountedSecretAdvice();
  return text;
}

}  // namespace corvanel
