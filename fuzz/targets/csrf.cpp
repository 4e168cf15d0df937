// The CSRF token extraction from the platform's start page (any bytes as the page).
// The token never holds a double quote, and a token found stands in the page as the
// content of an attribute after the csrf name.

#include "dxtrade/csrf.hpp"

#include <cstdint>
#include <string>

#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page = orvane::fuzz::as_text(data, size);
  const std::string token = orvane::dxtrade::extract_csrf_token(page);
  fuzz_check(token.find('"') == std::string::npos);
  if (!token.empty()) {
    const std::size_t name = page.find(R"(name="csrf")");
    fuzz_check(name != std::string_view::npos);
    fuzz_check(page.find(R"(content=")" + token + '"', name) != std::string_view::npos);
  }
  return 0;
}
