/*
 * Builds and checks Windows access lists that let only the process's own user at a file. The
 * constructor reads the user's SID from the process token. It then builds a protected,
 * single-entry DACL that grants that user full access, and wraps it in security attributes for new
 * files. applyTo puts the same list on an open file, and othersMayRead looks through a file's list
 * for read rights held by anyone else. ok_ records whether all of the setup succeeded; without it,
 * applyTo fails.
 */
#include "storage/owner_only_win.h"

#include <aclapi.h>

namespace tolvane {
namespace {

// The SID of the user the process runs as, copied out of its token.
std::vector<unsigned char> tokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This first call passes no buffer and only reports the size needed, so its failure is expected.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  std::vector<unsigned char> sid;
  if (size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    if (IsValidSid(user)) {
      sid.resize(GetLengthSid(user));
      if (!CopySid(static_cast<DWORD>(sid.size()), sid.data(), user)) sid.clear();
    }
  }
  CloseHandle(token);
  return sid;
}

constexpr ACCESS_MASK readAccess = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

}  // namespace

ownerOnlyAccess::ownerOnlyAccess() {
  user_ = tokenUser();
  if (user_.empty()) return;
  PSID user = user_.data();
  // The size leaves room for the ACL header, one allowed entry and the user's SID.
  acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user));
  PACL acl = reinterpret_cast<PACL>(acl_.data());
  // No inheritance flags: the entry is for this file alone.
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, user) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return;
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  attributes_.bInheritHandle = FALSE;
  ok_ = true;
}

bool ownerOnlyAccess::applyTo(HANDLE file) {
  if (!ok_) return false;
  return SetSecurityInfo(file, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, reinterpret_cast<PACL>(acl_.data()), nullptr) == ERROR_SUCCESS;
}

bool ownerOnlyAccess::othersMayRead(HANDLE file) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &sd) != ERROR_SUCCESS)
    return true;  // unknown counts as readable
  // A null DACL grants everyone access, so it counts as readable.
  bool others = dacl == nullptr;
  for (DWORD i = 0; !others && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      others = true;
      break;
    }
    auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for children, not this file
    // Denied entries only take rights away, so they never make the file readable.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      others = true;  // a kind of entry not looked into: assume the worst
      break;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID who = &allowed->SidStart;
    // An entry with a read right counts against the file unless it names the process's user. If
    // setup failed, every such entry counts.
    if ((allowed->Mask & readAccess) != 0 && !(ok_ && EqualSid(who, user_.data()))) others = true;
  }
  LocalFree(sd);
  return others;
}

}  // namespace tolvane
