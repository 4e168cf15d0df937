#pragma once
// Small file, environment and parsing helpers for the configuration tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config.hpp"
#include "support/os.hpp"

namespace orvane::config_test {

// The configuration a text parses to; a text that does not parse fails the test.
inline Config parse_ok(const std::string& text) {
  auto parsed = parse_config_text(text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().message();
  return parsed.value_or(Config{});
}

// Paths travel as UTF-8 text in the tests, as in the program.
inline std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A fresh directory under the system temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() : path_(test_support::make_temp_dir("orvane-config-")) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const {
    std::u8string text = (path_ / utf8_path(name)).u8string();
    return std::string(text.begin(), text.end());
  }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    test_support::set_env(name_, value);
  }
  ~ScopedEnv() { test_support::set_env(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(utf8_path(path), std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using test_support::running_under_wine;

// What tells one file from another under the same path (device and inode, or volume and
// file index): it changes when the path is made to name a new file.
std::string file_identity(const std::string& path);

}  // namespace orvane::config_test
