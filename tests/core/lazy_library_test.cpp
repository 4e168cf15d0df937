#include "lazy_library.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace orvane::lazy {
namespace {

TEST(LazyLibrary, FindsAFunctionOfAnOpenLibrary) {
  auto* version = function<const char*()>("libz.so.1", "zlibVersion");
  EXPECT_EQ(version, &zlibVersion);
  EXPECT_EQ(std::string(version()), zlibVersion());
}

// What the dynamic loader says about a library missing at start-up, with its exit status.
TEST(LazyLibraryDeathTest, MissingLibraryOrFunctionEndsTheProcessAsTheLoaderWould) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(symbol("libnot-installed.so.7", "anything"), testing::ExitedWithCode(127),
              "^core_tests: error while loading shared libraries: libnot-installed\\.so\\.7: cannot open shared "
              "object file: No such file or directory\n$");
  EXPECT_EXIT(symbol("libz.so.1", "no_such_function"), testing::ExitedWithCode(127),
              "^core_tests: error while loading shared libraries: .*libz\\.so\\.1: undefined symbol: "
              "no_such_function\n$");
}

}  // namespace
}  // namespace orvane::lazy
