// Private files on POSIX systems as the trade journal and the configuration write them: modes
// whatever the umask, a folder for the owner only, a file made private again, symbolic links
// and other kinds of file refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "config/support/files.hpp"
#include "private_file.hpp"

namespace orvane {
namespace {

using config_test::read_file;
using config_test::TempDir;
using config_test::write_file;

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(st.st_mode & 07777);
}

// Sets the umask for the lifetime of the object.
struct ScopedUmask {
  explicit ScopedUmask(mode_t mask) : saved(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved); }
  mode_t saved;
};

TEST(AppendPrivateFile, MakesItsFolderAndFileForTheOwnerOnly) {
  TempDir dir;
  ScopedUmask open_umask(0);
  const std::string path = dir.file("data/orvane/journal.jsonl");
  ASSERT_TRUE(append_private_file(path, "one\n"));
  ASSERT_TRUE(append_private_file(path, "two\n"));
  EXPECT_EQ(read_file(path), "one\ntwo\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir.file("data/orvane")), 0700u);
  EXPECT_EQ(mode_of(dir.file("data")), 0777u) << "the folders above are made as the system makes them";
}

TEST(AppendPrivateFile, AFileOthersCanReadIsMadePrivateAgain) {
  TempDir dir;
  const std::string path = dir.file("journal.jsonl");
  write_file(path, "old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(append_private_file(path, "new\n"));
  EXPECT_EQ(read_file(path), "old\nnew\n");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(AppendPrivateFile, RefusesALinkOrAFolderInItsPlace) {
  TempDir dir;
  const std::string target = dir.file("elsewhere.txt");
  write_file(target, "mine\n");
  const std::string link = dir.file("journal.jsonl");
  std::filesystem::create_symlink(target, link);
  auto linked = append_private_file(link, "x\n");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code(), ErrorCode::system(ELOOP));
  EXPECT_EQ(read_file(target), "mine\n");

  std::filesystem::create_directories(dir.path() / "folder");
  auto folder = append_private_file(dir.file("folder"), "x\n");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code(), ErrorCode::system(EISDIR));
}

TEST(ReplacePrivateFile, LeavesThePrivateFileAlone) {
  TempDir dir;
  ScopedUmask open_umask(0);
  const std::string path = dir.file("config.toml");
  write_file(path, "old\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(replace_private_file(path, "new\n"));
  EXPECT_EQ(read_file(path), "new\n");
  EXPECT_EQ(mode_of(path), 0600u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
}

TEST(MakePrivateFolder, ForTheOwnerOnlyAndOnlyWhereItsParentIs) {
  TempDir dir;
  ScopedUmask open_umask(0);
  ASSERT_TRUE(make_private_folder(dir.path() / "agent"));
  EXPECT_EQ(mode_of(dir.file("agent")), 0700u);
  EXPECT_TRUE(make_private_folder(dir.path() / "agent")) << "a folder that exists is fine";
  auto orphan = make_private_folder(dir.path() / "none" / "agent");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().code(), ErrorCode::system(ENOENT));
}

}  // namespace
}  // namespace orvane
