#include "platform/win32/security.h"

#include <sddl.h>

#include <string>
#include <vector>

#include "platform/win32/handle.h"

namespace vastmere::platform {
namespace {

// The current user's SID as text ("S-1-5-21-…"); empty when it cannot be read.
std::wstring current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

OwnerOnlySecurity::OwnerOnlySecurity() {
  const std::wstring sid = current_user_sid();
  if (sid.empty()) return;
  // Protected: nothing is inherited from the folder. Full access for the user, and for
  // objects made inside (a directory's files), the same.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
    descriptor_ = nullptr;
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (descriptor_ != nullptr) ::LocalFree(descriptor_);
}

}  // namespace vastmere::platform
