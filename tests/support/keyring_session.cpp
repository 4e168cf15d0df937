// What the private credential store of the tests does alike on every platform: whether a
// store that cannot start fails the test or skips it.

#include "support/keyring_session.hpp"

#include <cstdlib>

namespace orvane::test_support {

bool keyring_required() { return std::getenv("ORVANE_REQUIRE_KEYRING") != nullptr; }

void KeyringTest::SetUp() {
  keyring_.emplace();
  if (keyring_->started()) return;
  if (keyring_required()) {
    FAIL() << "private keyring could not be started: " << keyring_->failure();
  } else {
    GTEST_SKIP() << "private keyring could not be started (set ORVANE_REQUIRE_KEYRING to fail instead): "
                 << keyring_->failure();
  }
}

}  // namespace orvane::test_support
