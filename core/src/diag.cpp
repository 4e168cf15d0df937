#include "diag.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "console.hpp"

namespace orvane {

namespace {
bool valid_utf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    unsigned char c = *p;
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[k] & 0xc0) != 0x80) return false;
    }
    p += len;
  }
  return true;
}
}  // namespace

bool debug_enabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("ORVANE_DEBUG");
    return value != nullptr && valid_utf8(value);
  }();
  return enabled;
}

void write_diag(std::string_view line) { console::write_stderr(line); }

}  // namespace orvane
