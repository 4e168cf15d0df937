#pragma once
// Standard error written while a StderrCapture is alive (the diagnostic lines), collected by
// text(). GoogleTest's capture sends file descriptor 2 to a temporary file of its own, so
// writes straight to the descriptor (or, on Windows, to the standard error handle) are
// caught as well as the C library's.

#include <gtest/gtest.h>

#include <string>

namespace orvane::test_support {

class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Ends the capture and returns what it caught.
  std::string text() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

}  // namespace orvane::test_support
