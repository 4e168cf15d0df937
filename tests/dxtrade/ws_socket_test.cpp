#include "dxtrade/ws_socket.hpp"

#include <gtest/gtest.h>

#include "dxtrade/support/dx_fixture.hpp"
#include "dxtrade/ws_channel.hpp"

namespace orvane::dxtrade {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The next text message that is not a heartbeat.
std::string next_message(PushSocket& socket) {
  const auto end = Clock::now() + 5s;
  while (Clock::now() < end) {
    WsRead read = socket.read(1s);
    if (read.kind == WsReadKind::Closed || read.kind == WsReadKind::Error) break;
    if (read.kind != WsReadKind::Text || read.message == "X") continue;
    return std::move(read.message);
  }
  ADD_FAILURE() << "no message";
  return {};
}

TEST(PushSocket, LargeAndSmallMessagesArriveWholeOneAfterAnother) {
  auto platform = start_platform(with_push([](auto&) {}));
  auto channel = open_push_channel(platform->base_url(), session_cookie(*platform), fast_timings());
  ASSERT_TRUE(channel);
  PushSocket& socket = channel->socket;
  // Larger than one frame of the platform's, so each comes in several fragments.
  auto message = [](char first, std::size_t size) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
    return text;
  };
  const std::string large = message('a', 300000), small = message('A', 10), huge = message('K', 9 << 20),
                    smaller = message('0', 200000);
  for (const std::string& text : {large, small, huge, smaller, small}) {
    platform->push_frame(text);
    const std::string got = next_message(socket);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
  }
}

// The bound of one push message: 64 MiB arrive whole; one byte more ends the channel with
// a read error.
TEST(PushSocket, AMessageAtTheBoundArrivesAndOneByteMoreIsAnError) {
  auto platform = start_platform(with_push([](auto& p) { p.heartbeat_ms = 0; }));
  auto channel = open_push_channel(platform->base_url(), session_cookie(*platform), fast_timings());
  ASSERT_TRUE(channel);
  PushSocket& socket = channel->socket;
  platform->push_frame(std::string(kPushMessageLimit, 'a'));
  std::string got = next_message(socket);
  EXPECT_EQ(got.size(), kPushMessageLimit);
  got = std::string();
  platform->push_frame(std::string(kPushMessageLimit + 1, 'b'));
  WsRead over;
  for (auto end = Clock::now() + 10s; Clock::now() < end && over.kind == WsReadKind::Timeout;) over = socket.read(1s);
  EXPECT_EQ(over.kind, WsReadKind::Error);
  EXPECT_EQ(over.error, "push message too long");
}

}  // namespace
}  // namespace orvane::dxtrade
