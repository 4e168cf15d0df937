#include "channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderFromSeveralSenders) {
  auto [tx, rx] = Channel<int>::create();
  auto tx2 = tx;
  std::thread a([s = std::move(tx)] {
    for (int i = 0; i < 1000; ++i) s.send(i);
  });
  std::thread b([s = std::move(tx2)] {
    for (int i = 1000; i < 2000; ++i) s.send(i);
  });
  int last_a = -1, last_b = 999, count = 0;
  for (;;) {
    auto r = rx.recv_timeout(5s);
    if (r.status == RecvStatus::Disconnected) break;
    ASSERT_EQ(r.status, RecvStatus::Ok);
    int v = *r.value;
    if (v < 1000) {
      EXPECT_GT(v, last_a);
      last_a = v;
    } else {
      EXPECT_GT(v, last_b);
      last_b = v;
    }
    ++count;
  }
  a.join();
  b.join();
  EXPECT_EQ(count, 2000);
}

TEST(Channel, TimeoutTryRecvAndDisconnection) {
  auto [tx, rx] = Channel<int>::create();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Timeout);
  EXPECT_EQ(rx.recv_timeout(20ms).status, RecvStatus::Timeout);
  tx.send(7);
  { Channel<int>::Sender gone = std::move(tx); }
  // Queued values are still delivered after the last sender is gone.
  auto r = rx.try_recv();
  ASSERT_EQ(r.status, RecvStatus::Ok);
  EXPECT_EQ(*r.value, 7);
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
  EXPECT_EQ(rx.recv_timeout(1s).status, RecvStatus::Disconnected);
}

TEST(Channel, WaitingReceiverWakesWhenSendersDrop) {
  auto [tx, rx] = Channel<int>::create();
  std::thread t([s = std::move(tx)]() mutable {
    std::this_thread::sleep_for(50ms);
    Channel<int>::Sender dropped = std::move(s);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_timeout(10s).status, RecvStatus::Disconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  t.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = Channel<int>::create();
  EXPECT_TRUE(tx.send(1));
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
}

}  // namespace
}  // namespace orvane
