// The configuration file on POSIX systems: what the operating system says when the file
// cannot be read or written, file modes and symbolic links.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "config.hpp"
#include "config/support/files.hpp"
#include "private_file.hpp"

namespace orvane {
namespace {

using config_test::parse_ok;
using config_test::read_file;
using config_test::ScopedEnv;
using config_test::TempDir;
using config_test::write_file;

// Permission bits of a file (e.g. 0600).
unsigned file_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(st.st_mode & 07777);
}

TEST(SaveConfig, TheFileIsPrivateWhateverTheOldOneWas) {
  TempDir dir;
  const std::string created = dir.file("a/b/config.toml");
  Config config = parse_ok("[broker]\nbase_url = \"https://x.example\"\n");
  ASSERT_TRUE(save_config(config, created).has_value());
  EXPECT_EQ(file_mode(created), 0600u);

  const std::string replaced = dir.file("config.toml");
  write_file(replaced, "# old\n[broker]\nbase_url = \"old\"\n");
  std::filesystem::permissions(replaced, std::filesystem::perms(0644));
  ASSERT_TRUE(save_config(config, replaced).has_value());
  EXPECT_EQ(file_mode(replaced), 0600u);
}

TEST(CreateNewFile, IsPrivateWhateverTheUmask) {
  TempDir dir;
  const std::string path = dir.file("config.toml");
  const mode_t saved = ::umask(0);
  auto created = create_private_file(path, "x");
  ::umask(saved);
  ASSERT_TRUE(created.has_value()) << created.error().reason;
  EXPECT_EQ(file_mode(path), 0600u);
}

// A symbolic link, even one that points nowhere, is something that exists: it is neither
// followed nor replaced.
TEST(CreateNewFile, LeavesASymbolicLinkAlone) {
  TempDir dir;
  const std::string link = dir.file("config.toml");
  const std::string nowhere = dir.file("elsewhere/config.toml");
  std::filesystem::create_symlink(nowhere, link);
  auto created = create_private_file(link, "x");
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(created.error().exists);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
}

// Without APPDATA: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
TEST(DefaultConfigPath, WithoutAppdataTheXdgConfigFolder) {
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/home/u/xdg");
    EXPECT_EQ(default_config_path().value(), "/home/u/xdg/orvane/config.toml");
  }
  for (const std::optional<std::string>& xdg :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/xdg")}) {
    ScopedEnv unset_xdg("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(default_config_path().value(), "/home/u/.config/orvane/config.toml") << xdg.value_or("unset");
  }
  // An empty APPDATA counts as not set.
  ScopedEnv empty("APPDATA", "");
  ScopedEnv unset_xdg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(default_config_path().value(), "/home/u/.config/orvane/config.toml");
}

// Without HOME either, the home folder of the user database entry.
TEST(DefaultConfigPath, WithoutHomeTheUsersHomeFolder) {
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(default_config_path().value(), std::string(entry->pw_dir) + "/.config/orvane/config.toml");
}

TEST(DefaultConfigPath, AppdataThatIsNotUtf8) {
  ScopedEnv appdata("APPDATA", "/bad\xff");
  EXPECT_EQ(default_config_path().error().display(), "config error: Cannot determine APPDATA directory");
  EXPECT_EQ(load_config(std::nullopt).error().display(), "config error: Cannot determine APPDATA directory");
}

TEST(LoadConfig, DirectoryInsteadOfAFile) {
  TempDir dir;
  EXPECT_EQ(load_config(dir.path().string()).error().display(),
            "config error: Failed to read " + dir.path().string() + ": Is a directory");
  EXPECT_EQ(load_config(dir.path().string()).error().code(), ErrorCode::system(EISDIR));
}

TEST(LoadConfig, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
  TempDir dir;
  const std::string path = dir.file("secret.toml");
  write_file(path, "[broker]\nbase_url = \"u\"\n");
  std::filesystem::permissions(path, std::filesystem::perms::none);
  EXPECT_EQ(load_config(path).error().display(), "config error: Failed to read " + path + ": Permission denied");
}

TEST(SaveConfig, WritesThroughASymlink) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "real");
  const std::string real = dir.file("real/config.toml");
  const std::string link = dir.file("config.toml");
  write_file(real, "[broker]\nbase_url = \"old\"\n");
  std::filesystem::create_symlink(real, link);
  Config config = parse_ok("[broker]\nbase_url = \"new\"\n");
  ASSERT_TRUE(save_config(config, link).has_value());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(load_config(real).value().broker.base_url, "new");
}

TEST(SaveConfig, Errors) {
  TempDir dir;
  write_file(dir.file("plain"), "x");
  Config config = parse_ok("[broker]\nbase_url = \"u\"\n");
  auto saved = save_config(config, dir.file("plain/sub/config.toml"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(),
            "config error: Failed to create directory " + dir.file("plain/sub") + ": Not a directory");

  ScopedEnv appdata("APPDATA", "/bad\xff");
  EXPECT_EQ(save_config(config, std::nullopt).error().display(), "config error: Cannot determine APPDATA directory");
}

}  // namespace
}  // namespace orvane
