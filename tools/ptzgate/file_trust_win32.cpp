#include "ptzgate/file_trust.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

// Windows grants access by access lists, not by owner and mode bits, and a user's folders are
// private by default: the gateway leaves judging folders to those lists. A file's list is read
// for one question only, whether every user of the machine may read it.

namespace ptzgate {
namespace {

// A missing list lets anyone do anything; an entry that allows reading to Everyone, to the Users
// group or to every signed-in user lets every user read.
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
      if ((allowed->Mask & reads) != 0 && EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid))
        return true;
    }
  }
  return false;
}

}  // namespace

std::string untrustedFolder(const std::string&) { return ""; }

std::string readableByOthers(const std::string& path) {
  ACL* dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return "";
  const bool shown = everyoneReads(dacl);
  LocalFree(descriptor);
  return shown ? "an access list that lets every user read it" : "";
}

const char* const kOwnerOnlyAdvice = "icacls FILE /inheritance:r /grant:r %USERNAME%:F";

bool runsAsAdministrator() { return false; }

}  // namespace ptzgate
