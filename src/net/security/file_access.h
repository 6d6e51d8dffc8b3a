// Who may do what to a file on Windows: its owner and the entries of its
// DACL as plain values, so the rule on them (who may read a secret) is a
// pure function, tested with descriptors of any shape. Read from the system
// in file_access_windows.cpp, built on Windows only: POSIX files have
// their mode bits instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvanel {

// The access rights that matter to a secret file, as Windows numbers them.
namespace access_right {
constexpr std::uint32_t kReadData = 0x0001;
constexpr std::uint32_t kWriteData = 0x0002;
constexpr std::uint32_t kAppendData = 0x0004;
constexpr std::uint32_t kWriteDac = 0x00040000;
constexpr std::uint32_t kWriteOwner = 0x00080000;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr std::uint32_t kGenericWrite = 0x40000000;
constexpr std::uint32_t kGenericRead = 0x80000000;
}  // namespace access_right

// Well-known accounts that may always read a file: the system itself and
// the local administrators, who could take it anyway.
constexpr const char* kSystemSid = "S-1-5-18";
constexpr const char* kAdministratorsSid = "S-1-5-32-544";

struct AccessEntry {
  bool allows = true;       // else it denies
  bool inheritOnly = false;  // for children only, not the file
  bool inherited = false;    // from the folder, not set on the file
  std::string sid;          // "S-1-5-32-545"
  std::string name;         // "BUILTIN\\Users", or the SID when unknown
  std::uint32_t mask = 0;
};

struct FileAccess {
  std::string ownerSid;
  // No DACL at all lets everyone do everything.
  bool hasDacl = true;
  std::vector<AccessEntry> entries;
};

// The file's owner and DACL through GetNamedSecurityInfoW; the reason when
// they cannot be read. Windows only.
std::optional<std::string> readFileAccess(const std::string& path, FileAccess& access);

// The account this process runs as, as a SID and as "DOMAIN\\name".
// Windows only.
struct RunningAccount {
  std::string sid;
  std::string name;
};
RunningAccount runningAccount();

// The same from a security descriptor in memory (a PSECURITY_DESCRIPTOR).
// Windows only.
FileAccess fileAccessOf(const void* securityDescriptor);

}  // namespace corvanel
