// File identity on POSIX systems, where no test runs under Wine.
#include <fmt/format.h>
#include <sys/stat.h>

#include "config/support/files.hpp"

namespace orvane::config_test {

std::string file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

}  // namespace orvane::config_test
