/*
 * Turns Windows security data into the plain values of FileAccess and RunningAccount.
 * readFileAccess gets a file's owner and DACL by path, fileAccessOf takes them from a descriptor
 * in memory, and both end in accessOf, which copies them out so that nothing returned points into
 * Windows' memory. SIDs become text through sidText and sidName, there and in runningAccount.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include "net/security/file_access.h"

namespace corvanel {
namespace {

std::string sidText(PSID sid) {
  LPSTR text = nullptr;
  // ConvertSidToStringSidA allocates text, which LocalFree must release, hence the copy. A null
  // SID gives an empty string.
  if (sid == nullptr || !ConvertSidToStringSidA(sid, &text)) return "";
  std::string copy(text);
  LocalFree(text);
  return copy;
}

// "DOMAIN\\name" for the refusal's reader; the SID where the name cannot
// be found (an account since removed, a domain out of reach).
std::string sidName(PSID sid, const std::string& fallback) {
  char name[256];
  char domain[256];
  DWORD nameSize = sizeof name;
  DWORD domainSize = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
    return fallback;
  // Some accounts, such as Everyone, have no domain and get the bare name, without a leading
  // backslash.
  if (domain[0] == '\0') return name;
  return std::string(domain) + "\\" + name;
}

// The path as the C runtime and the command line take it: the ANSI code
// page's.
std::wstring widened(const std::string& path) {
  // Length -1 counts the terminating null too: "a.key" gives 6, and the resize below cuts it back
  // to 5.
  int size = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), size);
  wide.resize(static_cast<std::size_t>(size - 1));
  return wide;
}

std::string systemMessage(DWORD code) {
  char text[512];
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, code, 0, text, sizeof text, nullptr);
  // System messages usually end in a full stop and a line break: "Access is denied." with its CR
  // and LF is 19 characters, cut here to 16.
  while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r' ||
                      text[size - 1] == ' ' || text[size - 1] == '.'))
    --size;
  if (size == 0) return "error " + std::to_string(code);
  return std::string(text, size);
}

FileAccess accessOf(PSID owner, PACL dacl, BOOL daclPresent) {
  FileAccess access;
  access.ownerSid = sidText(owner);
  // A DACL without entries still counts as one: hasDacl is true and entries stays empty, which
  // grants nobody anything, the opposite of a null DACL.
  access.hasDacl = daclPresent && dacl != nullptr;
  if (!access.hasDacl) return access;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    auto* header = static_cast<ACE_HEADER*>(raw);
    AccessEntry entry;
    PSID sid = nullptr;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
      entry.allows = true;
      entry.mask = ace->Mask;
      // The SID is stored inside the entry from SidStart on, so sid points into the DACL's own
      // memory.
      sid = &ace->SidStart;
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      auto* ace = static_cast<ACCESS_DENIED_ACE*>(raw);
      entry.allows = false;
      entry.mask = ace->Mask;
      sid = &ace->SidStart;
    } else {
      // An object or callback entry, rare on files: taken as granting all
      // to nobody known, so the rule refuses the file rather than guess.
      entry.allows = true;
      entry.mask = access_right::kGenericAll;
      entry.sid = "?";
      entry.name = "an entry of type " + std::to_string(header->AceType);
    }
    entry.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    entry.inherited = (header->AceFlags & INHERITED_ACE) != 0;
    // Still null for the entry types not decoded above, which keep their "?" and made-up name.
    if (sid != nullptr) {
      entry.sid = sidText(sid);
      entry.name = sidName(sid, entry.sid);
    }
    access.entries.push_back(std::move(entry));
  }
  return access;
}

}  // namespace

std::optional<std::string> readFileAccess(const std::string& path, FileAccess& access) {
  std::wstring wide = widened(path);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetNamedSecurityInfoW(
      wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &owner, nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return systemMessage(status);
  // GetNamedSecurityInfoW gives a null DACL both for none and for a null one.
  access = accessOf(owner, dacl, dacl != nullptr);
  // owner and dacl point into descriptor, so it is freed only after accessOf has copied them.
  LocalFree(descriptor);
  return std::nullopt;
}

RunningAccount runningAccount() {
  RunningAccount account;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return account;
  DWORD size = 0;
  // Called without a buffer only to learn the size. The second call puts the SID itself in buffer
  // too, so buffer must outlive sid.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    account.sid = sidText(sid);
    account.name = sidName(sid, account.sid);
  }
  CloseHandle(token);
  return account;
}

FileAccess fileAccessOf(const void* securityDescriptor) {
  auto descriptor = const_cast<PSECURITY_DESCRIPTOR>(securityDescriptor);
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted);
  PACL dacl = nullptr;
  BOOL present = FALSE;
  BOOL daclDefaulted = FALSE;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted);
  // dacl means something only when present is set; accessOf looks at both.
  return accessOf(owner, dacl, present);
}

}  // namespace corvanel
