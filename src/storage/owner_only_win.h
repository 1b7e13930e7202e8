// The Windows counterpart of mode 0600: a protected DACL whose only entry
// grants full access to the user the process runs as (the SID of its token),
// so nothing is inherited from the folder and nobody else may read.
#pragma once

#include <windows.h>

#include <vector>

namespace tolvane {

class ownerOnlyAccess {
 public:
  // Builds the descriptor once; ok() says whether that worked.
  ownerOnlyAccess();
  ownerOnlyAccess(const ownerOnlyAccess&) = delete;
  ownerOnlyAccess& operator=(const ownerOnlyAccess&) = delete;

  bool ok() const { return ok_; }
  // For CreateFileW: a file it creates gets the owner-only DACL. nullptr
  // when the descriptor could not be built (then nothing may be created).
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }
  // Replaces the DACL of an open file (opened with WRITE_DAC).
  bool applyTo(HANDLE file);
  // Whether the file's DACL lets anyone but this user read its data (no DACL
  // at all counts as everyone). The handle needs READ_CONTROL.
  bool othersMayRead(HANDLE file);

 private:
  bool ok_ = false;
  std::vector<unsigned char> user_;  // the token's user SID
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace tolvane
