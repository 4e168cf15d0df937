// The configuration loader on TOML text. A configuration that loads is written back as
// TOML without its credentials, and that text must load again into the same settings.

#include "config.hpp"

#include <cstdint>
#include <string>

#include "support/fuzz_support.hpp"

namespace {

using orvane::Config;
using orvane::fuzz::same_number;

// Config's own == except that NaN equals NaN (TOML has nan, and it must survive).
bool same_config(const Config& a, const Config& b) {
  if (!(a.broker == b.broker && a.account == b.account && a.tui == b.tui && a.theme == b.theme)) return false;
  if (a.hotkeys.size() != b.hotkeys.size()) return false;
  for (std::size_t i = 0; i < a.hotkeys.size(); ++i) {
    const auto& x = a.hotkeys[i];
    const auto& y = b.hotkeys[i];
    if (x.key != y.key || x.action != y.action || !same_number(x.quantity, y.quantity) ||
        !same_number(x.price_offset, y.price_offset)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto config = orvane::parse_config_text(orvane::fuzz::as_text(data, size));
  if (!config) {
    fuzz_check(!config.error().message().empty());
    return 0;
  }
  config->broker.username.reset();
  config->broker.password.reset();
  auto text = orvane::config_to_toml(*config);
  fuzz_check(text.has_value());  // what loaded always fits TOML again
  auto again = orvane::parse_config_text(*text);
  if (!again) std::printf("written:\n%s\nfails to load: %s\n", text->c_str(), again.error().message().c_str());
  fuzz_check(again.has_value());
  fuzz_check(same_config(*again, *config));
  return 0;
}
