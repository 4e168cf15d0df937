#pragma once
// A private credential store for one test process.
//
// PrivateKeyring starts its own D-Bus session bus (dbus-daemon) and a gnome-keyring
// Secret Service on it whose default "login" collection is created and unlocked, all
// under a fresh temporary directory. It points DBUS_SESSION_BUS_ADDRESS of this process
// at that bus, so the code under test and every child process started afterwards (the
// orvane-cli binary, secret-tool) use it and never the developer's own keyring. On
// destruction it restores the variable, stops both daemons and removes the directory.
//
// ctest runs every test in its own process, so tests that write the fixed "orvane"
// entries never see each other's items, even under ctest -j2.
//
// Use it through the fixture, which skips the test when the keyring cannot be started,
// or fails it when ORVANE_REQUIRE_KEYRING is set (scripts/test sets it):
//
//   class LoginTest : public orvane::test_support::KeyringTest {};
//   TEST_F(LoginTest, UsesStoredCredentials) {
//     ASSERT_TRUE(keyring().store("username", "demo"));
//     ASSERT_TRUE(keyring().store("password", "demo-password"));
//     ... run the connect or the orvane-cli binary; it finds these credentials ...
//   }
//
// or inside a plain TEST body:
//
//   ORVANE_PRIVATE_KEYRING(keyring);   // declares `keyring`, skips or fails when unavailable
//   ORVANE_PRIVATE_KEYRING(bus, orvane::test_support::PrivateKeyring::Parts::BusOnly);
//
// Construct it before the first credential-store call of the test: an already opened
// connection to another bus is not redirected.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::test_support {

class PrivateKeyring {
 public:
  // BusOnly starts the bus without a Secret Service on it: the state of a session whose
  // keyring daemon is not running.
  enum class Parts { BusAndSecretService, BusOnly };

  explicit PrivateKeyring(Parts parts = Parts::BusAndSecretService);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Whether the bus (and the unlocked keyring, unless BusOnly) are up; failure() says why not.
  bool started() const { return started_; }
  const std::string& failure() const { return failure_; }
  const std::string& bus_address() const { return bus_address_; }

  // Stores `secret` under service "orvane" and user name `entry` with secret-tool, i.e.
  // independently of the code under test (secret-tool adds its own "xdg:schema" attribute).
  bool store(std::string_view entry, std::string_view secret) const;

  // `secret-tool lookup service orvane username {entry}`: the secret, or nullopt when
  // secret-tool finds none.
  std::optional<std::string> lookup(std::string_view entry) const;

  // Everything `secret-tool search --all service orvane` prints (standard output and
  // error): labels, secrets and attributes of every matching item.
  std::string search_all() const;

 private:
  void start(Parts parts);
  void use_bus();
  void stop();

  bool started_ = false;
  std::string failure_;
  std::string dir_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::optional<std::string> saved_bus_address_;
  bool env_changed_ = false;
};

// True when ORVANE_REQUIRE_KEYRING is set: a keyring that cannot start is then a failure.
bool keyring_required();

// Fixture: a PrivateKeyring per test, started in SetUp.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { keyring_.reset(); }
  PrivateKeyring& keyring() { return *keyring_; }

 private:
  std::optional<PrivateKeyring> keyring_;
};

}  // namespace orvane::test_support

#define ORVANE_PRIVATE_KEYRING(name, ...)                                                         \
  ::orvane::test_support::PrivateKeyring name{__VA_ARGS__};                                       \
  if (!name.started()) {                                                                          \
    if (::orvane::test_support::keyring_required()) {                                             \
      FAIL() << "private keyring could not be started: " << name.failure();                       \
    } else {                                                                                      \
      GTEST_SKIP() << "private keyring could not be started (set ORVANE_REQUIRE_KEYRING to fail " \
                      "instead): "                                                                \
                   << name.failure();                                                             \
    }                                                                                             \
  }
