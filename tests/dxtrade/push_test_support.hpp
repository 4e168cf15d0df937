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

#include <cstdlib>
#include <string>
#include <vector>

#include "diag.hpp"
#include "support/os.hpp"
#include "support/stderr_capture.hpp"

namespace orvane::testing {

using test_support::StderrCapture;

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
