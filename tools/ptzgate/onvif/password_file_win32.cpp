#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include "ptzgate/onvif/server.h"

namespace ptzgate::onvif {
namespace {

// Whether `dacl` lets every user of the machine read: a missing list lets anyone do anything, and
// an entry that allows reading to Everyone, to the Users group or to every signed-in user does.
bool everyoneReads(const ACL* dacl) {
  if (dacl == nullptr) return true;
  for (const WELL_KNOWN_SID_TYPE broad : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid}) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(broad, nullptr, sid, &size)) continue;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) continue;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
          (allowed->Header.AceFlags & INHERIT_ONLY_ACE) != 0)
        continue;
      const DWORD reads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
      if ((allowed->Mask & reads) != 0 &&
          EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid))
        return true;
    }
  }
  return false;
}

}  // namespace

std::string passwordsShown(const std::string& configPath, const Config& config) {
  if (config.onvif.users.empty()) return "";
  ACL* dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(configPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return "";
  const bool shown = everyoneReads(dacl);
  LocalFree(descriptor);
  if (!shown) return "";
  return configPath +
         ": every user of this machine can read this file, and it holds the ONVIF users' "
         "passwords (in the clear, as the digests need them): keep it to its owner "
         "(icacls FILE /inheritance:r /grant:r %USERNAME%:F)";
}

}  // namespace ptzgate::onvif
