/*
 * One pass over the access list gathers the names of accounts, beyond the four accepted ones, that
 * hold an opening right. With none gathered, the file passes. Otherwise the names make up the
 * reason, and those whose entries are not inherited also go into the icacls command at its end.
 */
#include "caster/accounts/file_access_rule.h"

#include <algorithm>

namespace corvanel {
namespace {

// Changing the access list or the owner counts too, as either right lets its holder grant itself
// the rest.
constexpr std::uint32_t kOpeningRights =
    access_right::kReadData | access_right::kWriteData | access_right::kAppendData |
    access_right::kWriteDac | access_right::kWriteOwner | access_right::kGenericAll |
    access_right::kGenericWrite | access_right::kGenericRead;

std::string quotedAccount(const RunningAccount& caster) {
  return "\"" + (caster.name.empty() ? std::string("%USERNAME%") : caster.name) + ":R\"";
}

// The entries set on the file itself, not inherited, stay after
// /inheritance:r; each is removed by name.
std::string mending(const std::string& path, const RunningAccount& caster,
                    const std::vector<std::string>& explicitNames) {
  // SYSTEM and the Administrators go by SID, as their names differ with the language of Windows.
  std::string command = "icacls \"" + path + "\" /inheritance:r /grant:r " +
                        quotedAccount(caster) + " *S-1-5-18:F *S-1-5-32-544:F";
  for (const std::string& name : explicitNames)
    command += " && icacls \"" + path + "\" /remove \"" + name + "\"";
  return command;
}

}  // namespace

std::optional<std::string> fileAccessProblem(const FileAccess& access,
                                             const RunningAccount& caster,
                                             const std::string& path) {
  // An empty list is another matter: it grants nobody anything, and passes below.
  if (!access.hasDacl)
    return "it has no access list, so everyone may read and change it; mend it with " +
           mending(path, caster, {});
  std::vector<std::string> others;
  std::vector<std::string> explicitNames;
  for (const AccessEntry& entry : access.entries) {
    // An inherit-only entry acts on children, not on this object.
    if (!entry.allows || entry.inheritOnly || (entry.mask & kOpeningRights) == 0) continue;
    if (entry.sid == access.ownerSid || entry.sid == caster.sid || entry.sid == kSystemSid ||
        entry.sid == kAdministratorsSid)
      continue;
    if (std::find(others.begin(), others.end(), entry.name) == others.end())
      others.push_back(entry.name);
    if (!entry.inherited &&
        std::find(explicitNames.begin(), explicitNames.end(), entry.name) == explicitNames.end())
      explicitNames.push_back(entry.name);
  }
  if (others.empty()) return std::nullopt;
  std::string who;
  // Three names A, B, C read "A, B and C".
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (i > 0) who += i + 1 == others.size() ? " and " : ", ";
    who += others[i];
  }
  return "others may read or change it (" + who + "); mend it with " +
         mending(path, caster, explicitNames);
}

}  // namespace corvanel
