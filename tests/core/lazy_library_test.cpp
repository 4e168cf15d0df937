#include "lazy_library.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace orvane::lazy {
namespace {

TEST(LazyLibrary, FindsAFunctionOfAnOpenLibrary) {
  auto* pid = function<pid_t()>("libc.so.6", "getpid");
  EXPECT_EQ(pid, &getpid);
  EXPECT_EQ(pid(), getpid());
}

// What the dynamic loader says about a library missing at start-up, with its exit status.
TEST(LazyLibraryDeathTest, MissingLibraryOrFunctionEndsTheProcessAsTheLoaderWould) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(symbol("libnot-installed.so.7", "anything"), testing::ExitedWithCode(127),
              "^core_tests: error while loading shared libraries: libnot-installed\\.so\\.7: cannot open shared "
              "object file: No such file or directory\n$");
  EXPECT_EXIT(symbol("libc.so.6", "no_such_function"), testing::ExitedWithCode(127),
              "^core_tests: error while loading shared libraries: .*libc\\.so\\.6: undefined symbol: "
              "no_such_function\n$");
}

}  // namespace
}  // namespace orvane::lazy
