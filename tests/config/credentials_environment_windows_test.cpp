// ORVANE_PASSWORD_FILE on Windows: the file's access list decides whether it is read.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// aclapi.h and sddl.h need the types windows.h declares.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include "config/support/files.hpp"
#include "credentials.hpp"

namespace orvane {
namespace {

using config_test::running_under_wine;
using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::write_file;

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  unsigned char buffer[512];
  DWORD size = 0;
  std::wstring out;
  wchar_t* sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    out = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return out;
}

// Gives the file the access list `sddl` (a protected DACL, so nothing is inherited).
bool set_access(const std::string& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring wide = config_test::utf8_path(path).wstring();
  const DWORD error = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return error == ERROR_SUCCESS;
}

TEST(PasswordFile, OnlyWhenNoOtherUserMayReadIt) {
  // Wine keeps permission bits for files, not access lists.
  if (running_under_wine()) GTEST_SKIP() << "Wine does not keep the access lists of files";
  TempDir dir;
  const std::string path = dir.file("password.txt");
  write_file(path, "s3cret\r\n");
  ScopedEnv username("ORVANE_USERNAME", "trader");
  ScopedEnv password_file("ORVANE_PASSWORD_FILE", path);
  ScopedEnv password("ORVANE_PASSWORD", std::nullopt);
  const std::wstring user = current_user_sid();
  ASSERT_FALSE(user.empty());

  // The user, SYSTEM and the Administrators: private.
  ASSERT_TRUE(set_access(path, L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)(A;;FA;;;BA)"));
  auto loaded = load_credentials();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
  EXPECT_EQ(loaded->password, "s3cret");

  // Everyone may read it too: refused.
  ASSERT_TRUE(set_access(path, L"D:P(A;;FA;;;" + user + L")(A;;FR;;;WD)"));
  EXPECT_EQ(load_credentials().error().display(),
            "config error: Failed to load credentials: ORVANE_PASSWORD_FILE " + path +
                ": its access list lets other users read it; allow only your own user to read it");
}

}  // namespace
}  // namespace orvane
