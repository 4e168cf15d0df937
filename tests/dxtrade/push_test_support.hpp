#pragma once
// Helpers of the push decoding tests: capturing standard error, and running a test with
// debug lines on.
//
// Whether debug lines are written is decided once per process from ORVANE_DEBUG. A test
// that needs them starts with ORVANE_EXPECT_DEBUG_PROCESS(): in a process without debug
// lines it runs itself again in a child process (this test binary, filtered to this one
// test, with ORVANE_DEBUG set), checks that the child passed and returns; in the child it
// goes on with the body.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag.hpp"
#include "support/os.hpp"

namespace orvane::testing {

// Sends file descriptor 2 to a temporary file while alive; text() stops and returns it.
class StderrCapture {
 public:
  StderrCapture() {
    file_ = std::tmpfile();
    saved_ = ::dup(2);
    ::dup2(::fileno(file_), 2);
  }
  ~StderrCapture() { stop(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() {
    stop();
    return text_;
  }

 private:
  void stop() {
    if (!file_) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    std::rewind(file_);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
    std::fclose(file_);
    file_ = nullptr;
  }

  std::FILE* file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// Runs the current test in a child process with ORVANE_DEBUG set; returns its exit status
// and everything it wrote.
inline int run_current_test_with_debug(std::string& output) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  return test_support::run_program(test_support::current_executable(), {filter}, {{"ORVANE_DEBUG", "1"}}, output);
}

}  // namespace orvane::testing

#define ORVANE_EXPECT_DEBUG_PROCESS()                                                           \
  do {                                                                                          \
    if (!::orvane::debug_enabled()) {                                                           \
      std::string child_output;                                                                 \
      int child_status = ::orvane::testing::run_current_test_with_debug(child_output);          \
      EXPECT_EQ(child_status, 0) << "the test failed with ORVANE_DEBUG set:\n" << child_output; \
      EXPECT_NE(child_output.find("[  PASSED  ] 1 test"), std::string::npos) << child_output;   \
      return;                                                                                   \
    }                                                                                           \
  } while (false)
