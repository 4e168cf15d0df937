// Creating a configuration file that must not exist yet: the creation is the check.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "config/support/files.hpp"
#include "private_file.hpp"

namespace orvane {
namespace {

using config_test::read_file;
using config_test::TempDir;
using config_test::utf8_path;
using config_test::write_file;

TEST(CreateNewFile, WritesTheText) {
  TempDir dir;
  const std::string path = dir.file("config.toml");
  ASSERT_TRUE(create_private_file(utf8_path(path), "[broker]\n").has_value());
  EXPECT_EQ(read_file(path), "[broker]\n");
}

TEST(CreateNewFile, NeverReplacesWhatExists) {
  TempDir dir;
  const std::string path = dir.file("config.toml");
  write_file(path, "# mine\n");
  auto created = create_private_file(utf8_path(path), "[broker]\n");
  ASSERT_FALSE(created.has_value());
  EXPECT_TRUE(created.error().exists);
  EXPECT_EQ(read_file(path), "# mine\n");

  std::filesystem::create_directories(utf8_path(dir.file("folder")));
  auto folder = create_private_file(utf8_path(dir.file("folder")), "x");
  ASSERT_FALSE(folder.has_value());
  EXPECT_TRUE(folder.error().exists);
}

TEST(CreateNewFile, OtherFailuresAreNotExistence) {
  TempDir dir;
  auto created = create_private_file(utf8_path(dir.file("no-such-folder/config.toml")), "x");
  ASSERT_FALSE(created.has_value());
  EXPECT_FALSE(created.error().exists);
  EXPECT_FALSE(created.error().reason.empty());
}

// Writers that race for the same name: one creates the file, every other one is told it
// exists, and the file holds the text of the one that created it.
TEST(CreateNewFile, OneOfManyRacingWritersWins) {
  TempDir dir;
  const std::string path = dir.file("config.toml");
  constexpr int kWriters = 8;
  std::atomic<bool> go{false};
  std::atomic<int> created{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto result = create_private_file(utf8_path(path), "writer " + std::to_string(i) + "\n");
      if (result) {
        ++created;
      } else if (result.error().exists) {
        ++refused;
      }
    });
  }
  go = true;
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(refused, kWriters - 1);
  EXPECT_EQ(read_file(path).rfind("writer ", 0), 0u);
}

}  // namespace
}  // namespace orvane
