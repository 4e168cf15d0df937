#pragma once
// A name resolver that never answers while the test runs: for the deadlines of name lookups.
// The connect step asks it on a thread of its own, which it never joins (a system lookup
// cannot be interrupted). At its end the resolver lets those threads go and waits until each
// has dropped its copy of the resolver and, where the system can tell (Windows), has ended,
// so no thread of the test is still at work once the test has returned. Declare it before anything that keeps
// a copy of its resolver (an HttpClient's options), so that it is destroyed after it.
//
// It waits with a mutex and a condition variable, not std::latch: under Wine, MinGW's
// std::latch now and then misses the count-down of another thread and waits for good.

#include <boost/asio/error.hpp>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "net/connect.hpp"
#include "support/os.hpp"

namespace orvane::test_support {

class HangingResolver {
 public:
  HangingResolver() = default;
  HangingResolver(const HangingResolver&) = delete;
  HangingResolver& operator=(const HangingResolver&) = delete;
  ~HangingResolver() {
    release_.set_value();
    token_.reset();
    std::unique_lock lock(dropped_->mutex);
    dropped_->changed.wait(lock, [&] { return dropped_->done; });
    for (const ThreadEnd& end : dropped_->threads) end.wait();
  }

  net::Resolver resolver() const {
    return [gate = gate_, token = token_](
               const std::string&, const std::string&) -> std::expected<net::Endpoints, boost::system::error_code> {
      {
        std::lock_guard lock(token->dropped->mutex);
        token->dropped->threads.push_back(ThreadEnd::of_this_thread());
      }
      gate.wait();
      return std::unexpected(boost::asio::error::host_not_found);
    };
  }

 private:
  struct Dropped {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::vector<ThreadEnd> threads;  // the threads that asked
  };
  // Tells `dropped` once the last copy of the resolver is gone.
  struct Token {
    explicit Token(std::shared_ptr<Dropped> d) : dropped(std::move(d)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() {
      std::lock_guard lock(dropped->mutex);
      dropped->done = true;
      dropped->changed.notify_all();
    }
    std::shared_ptr<Dropped> dropped;
  };

  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
  std::shared_ptr<Dropped> dropped_ = std::make_shared<Dropped>();
  std::shared_ptr<Token> token_ = std::make_shared<Token>(dropped_);
};

}  // namespace orvane::test_support
