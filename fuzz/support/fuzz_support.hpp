#pragma once
// Helpers shared by the fuzz targets. A target aborts (through fuzz_check) when a
// property it checks does not hold, so the fuzzer keeps the input like any crash.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fuzz {

// Printed on standard output as well: scripts/fuzz runs the targets with their standard
// error closed (libFuzzer's own and the sanitizers' reports still get through).
[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
  std::printf("fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::fflush(stdout);
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

#define fuzz_check(condition) ((condition) ? void(0) : ::orvane::fuzz::check_failed(#condition, __FILE__, __LINE__))

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits `text` at every `separator` (the pieces may be empty).
inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Equality of numbers that were read back from their own written form: NaN equals NaN.
inline bool same_number(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
inline bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_number(*a, *b));
}

// Turns the debug lines on for the whole run, so their formatting is exercised too
// (libFuzzer's -close_fd_mask=2 keeps them off the terminal).
// putenv keeps the text it is given (it must outlive the process) and exists on Windows too.
inline void enable_debug_lines() {
  static char setting[] = "ORVANE_DEBUG=1";
  putenv(setting);
}

}  // namespace orvane::fuzz
