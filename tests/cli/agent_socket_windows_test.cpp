// The agent's pipe is the user's alone: its access list names the current user's SID and
// nothing else, a second agent cannot take its name (on Windows itself), and the same user
// gets through.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// aclapi.h needs the types windows.h declares.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent_channel/agent_socket.hpp"
#include "support/os.hpp"

namespace orvane::cli::agent {
namespace {

using namespace std::chrono_literals;

std::vector<unsigned char> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool read = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!read) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  std::vector<unsigned char> copy(GetLengthSid(sid));
  CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
  return copy;
}

TEST(AgentPipe, OnlyTheCurrentUserMayOpenIt) {
  const std::string name = "\\\\.\\pipe\\orvane-agent-test-" + std::to_string(GetCurrentProcessId());
  auto listener = Listener::listen(name);
  ASSERT_TRUE(listener.has_value()) << listener.error().message();
  // Wine does not enforce FILE_FLAG_FIRST_PIPE_INSTANCE; Windows does.
  if (!test_support::running_under_wine()) {
    EXPECT_FALSE(Listener::listen(name).has_value()) << "a second agent took the same pipe";
  }

  // The access list, read back through a client end. That client is a command of the same
  // user, which the agent's end takes.
  const std::wstring wide(name.begin(), name.end());
  HANDLE pipe =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(
      GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor),
      static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "no access list: everyone may open the pipe";
  const std::vector<unsigned char> user = current_user_sid();
  ASSERT_FALSE(user.empty());
  EXPECT_EQ(dacl->AceCount, 1u);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* header = static_cast<ACE_HEADER*>(ace);
    EXPECT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), const_cast<unsigned char*>(user.data())));
  }
  LocalFree(descriptor);
  Listener::Accepted first = listener->accept(5s);
  EXPECT_TRUE(first.connection.has_value()) << first.refused.value_or("");
  CloseHandle(pipe);

  // The agent's next instance takes the program's own client.
  auto connection = connect_to_agent(name);
  ASSERT_TRUE(connection.has_value()) << connection.error().reason;
  Listener::Accepted accepted = listener->accept(5s);
  EXPECT_TRUE(accepted.connection.has_value()) << accepted.refused.value_or("");
}

}  // namespace
}  // namespace orvane::cli::agent
