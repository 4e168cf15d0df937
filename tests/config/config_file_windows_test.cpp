// The configuration file on Windows: UTF-16 environment and what Windows says when the file
// cannot be read or written.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// aclapi.h and sddl.h need the types windows.h declares.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <stdlib.h>

#include <filesystem>

#include "config.hpp"
#include "config/support/files.hpp"
#include "windows_text.hpp"

namespace orvane {
namespace {

using config_test::running_under_wine;
using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::write_file;

// The file's access list in SDDL form ("D:P(A;;FA;;;S-1-5-21-...)").
std::string file_access(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  const std::wstring wide = config_test::utf8_path(path).wstring();
  if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return "missing";
  }
  wchar_t* text = nullptr;
  std::string out = "unreadable";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                           &text, nullptr)) {
    out = windows_text::narrow(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return out;
}

// The access list of a file that only the current user may use.
std::string private_access() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "no token";
  unsigned char buffer[512];
  DWORD size = 0;
  std::string out = "no user";
  wchar_t* sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
    out = "D:P(A;;FA;;;" + windows_text::narrow(sid) + ")";
    LocalFree(sid);
  }
  CloseHandle(token);
  return out;
}

TEST(SaveConfig, TheFileIsPrivateWhateverTheOldOneWas) {
  // Wine keeps permission bits for files, not access lists: what it reads back says nothing
  // about what Windows keeps.
  if (running_under_wine()) GTEST_SKIP() << "Wine does not keep the access lists of files";
  TempDir dir;
  Config config;
  config.broker.base_url = "https://x.example";
  const std::string created = dir.file("a/b/config.toml");
  ASSERT_TRUE(save_config(config, created).has_value());
  EXPECT_EQ(file_access(created), private_access());

  const std::string replaced = dir.file("config.toml");
  write_file(replaced, "# old\n[broker]\nbase_url = \"old\"\n");
  ASSERT_TRUE(save_config(config, replaced).has_value());
  EXPECT_EQ(file_access(replaced), private_access());
}

// On Windows the folder is APPDATA's alone.
TEST(DefaultConfigPath, WithoutAppdata) {
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", "C:\\xdg");
  EXPECT_EQ(default_config_path().error().display(), "config error: Cannot determine APPDATA directory");
  EXPECT_EQ(load_config(std::nullopt).error().display(), "config error: Cannot determine APPDATA directory");
}

TEST(DefaultConfigPath, AppdataThatIsNotUnicode) {
  ScopedEnv restore("APPDATA", std::nullopt);
  // A lone surrogate: no UTF-8 text stands for it.
  ASSERT_EQ(_wputenv_s(L"APPDATA", L"C:\\Users\\bad\xd800"), 0);
  EXPECT_EQ(default_config_path().error().display(), "config error: Cannot determine APPDATA directory");
}

TEST(DefaultConfigPath, AppdataOutsideTheAnsiCodePage) {
  ScopedEnv appdata("APPDATA", "C:\\Users\\\u0141ukasz \u6771\u4eac\\AppData\\Roaming");
  EXPECT_EQ(default_config_path().value(),
            "C:\\Users\\\u0141ukasz \u6771\u4eac\\AppData\\Roaming\\orvane\\config.toml");
}

TEST(LoadConfig, DirectoryInsteadOfAFile) {
  TempDir dir;
  EXPECT_EQ(load_config(dir.path().string()).error().display(),
            "config error: Failed to read " + dir.path().string() + ": Permission denied");
}

}  // namespace
}  // namespace orvane
