#pragma once
// The current user's SID, and an access list that lets the current user in and nobody else,
// for the private files (the user's settings and trade journal) and the agent's pipe on
// Windows. Included by the Windows sources only.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// aclapi.h and sddl.h need the types windows.h declares.
#include <aclapi.h>
#include <sddl.h>

#include <optional>
#include <string>
#include <vector>

namespace orvane::windows_acl {

// The user SID of a process token, copied out; empty when it cannot be read.
inline std::vector<unsigned char> token_user_sid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> copy(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

// The current user's SID, from this process's token; empty when it cannot be read.
inline std::vector<unsigned char> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<unsigned char> sid = token_user_sid(token);
  CloseHandle(token);
  return sid;
}

// The text form of a SID ("S-1-5-21-..."), or nothing.
inline std::optional<std::wstring> sid_string(const std::vector<unsigned char>& sid) {
  if (sid.empty()) return std::nullopt;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text)) return std::nullopt;
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// A DACL that is protected from inheritance and grants the current user full access and
// nobody else any.
class PrivateSecurity {
 public:
  PrivateSecurity() {
    auto sid = sid_string(current_user_sid());
    if (!sid) return;
    const std::wstring sddl = L"D:P(A;;FA;;;" + *sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
      descriptor_ = nullptr;
      return;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorDacl(descriptor_, &present, &dacl_, &defaulted);
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~PrivateSecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  bool ok() const { return dacl_ != nullptr; }
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // Sets the DACL on the open file once more: some file systems (and Wine) turn a
  // descriptor given at creation into permission bits only.
  // Returns ERROR_SUCCESS or the error.
  DWORD apply(HANDLE file) const {
    return SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl_, nullptr);
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PACL dacl_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace orvane::windows_acl
