// The agent's channel is the user's alone: a private folder, a socket that is 0600 from the
// moment it exists, and a peer of another uid turned away.

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent_channel/agent_socket.hpp"

namespace orvane::cli::agent {
namespace {

using namespace std::chrono_literals;

// A temporary folder, XDG_RUNTIME_DIR pointing into it while the test runs.
class AgentFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-agent-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved = old;
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  }
  void TearDown() override {
    if (saved) {
      ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(root);
  }

  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
  }

  std::string root;
  std::optional<std::string> saved;
};

TEST_F(AgentFolder, SocketIsPrivateFromTheStart) {
  ::umask(022);  // what a user's shell usually has: the agent must not depend on it
  auto folder = agent_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  EXPECT_EQ(*folder, root + "/orvane");
  EXPECT_EQ(mode_of(*folder) & 07777, 0700u);
  const Place place = agent_place(*folder, "0123abcd");
  auto listener = Listener::listen(place.endpoint);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  // Checked before the first connection can be made.
  const mode_t mode = mode_of(place.endpoint);
  EXPECT_TRUE(S_ISSOCK(mode));
  EXPECT_EQ(mode & 07777, 0600u);

  // The same user is let in, on both sides.
  auto connection = connect_to_agent(place.endpoint);
  ASSERT_TRUE(connection.has_value()) << connection.error().reason;
  Listener::Accepted accepted = listener->accept(5s);
  EXPECT_TRUE(accepted.connection.has_value());
  EXPECT_FALSE(accepted.refused.has_value());

  // Closing removes the socket: the next command finds no agent.
  listener->close();
  auto gone = connect_to_agent(place.endpoint);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().absent);
}

TEST_F(AgentFolder, FoldersOthersCouldUseAreRefused) {
  const std::string folder = root + "/orvane";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ::chmod(folder.c_str(), 0755);
  auto open = agent_folder();
  ASSERT_FALSE(open.has_value());
  EXPECT_NE(open.error().message().find("mode 0755"), std::string::npos) << open.error().message();

  ASSERT_EQ(::rmdir(folder.c_str()), 0);
  ASSERT_EQ(::mkdir((root + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((root + "/elsewhere").c_str(), folder.c_str()), 0);
  auto link = agent_folder();
  ASSERT_FALSE(link.has_value());
  EXPECT_NE(link.error().message().find("is not a folder"), std::string::npos) << link.error().message();

  // Without creating, a missing folder means that no agent runs.
  ASSERT_EQ(::unlink(folder.c_str()), 0);
  EXPECT_FALSE(agent_folder(false).has_value());
}

// The peer check itself: the folder and the socket are opened to everyone for this test, so
// that only the uid check stands between another user and the agent.
TEST_F(AgentFolder, AnotherUidIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  const std::string endpoint = root + "/open.sock";
  auto listener = Listener::listen(endpoint);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  ASSERT_EQ(::chmod(endpoint.c_str(), 0666), 0);

  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    // A plain client: the command's own side would turn this agent (root's) away first.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", endpoint.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    // Refused: the agent closes the connection without a byte.
    char byte = 0;
    ::_exit(::recv(fd, &byte, 1, 0) == 0 ? 0 : 4);
  }
  Listener::Accepted accepted = listener->accept(5s);
  EXPECT_FALSE(accepted.connection.has_value());
  ASSERT_TRUE(accepted.refused.has_value());
  EXPECT_EQ(*accepted.refused, "refused a connection from uid " + std::to_string(uid));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become nobody, 3: could not connect, 4: not closed";
}

}  // namespace
}  // namespace orvane::cli::agent
