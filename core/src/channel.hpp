#pragma once
// An unbounded multi-producer, single-consumer channel. Senders may be copied freely;
// when every sender is gone the receiver sees Disconnected once the queue is empty.
// When the receiver is gone, send() reports failure so producer threads can stop.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace orvane {

enum class RecvStatus { Ok, Timeout, Disconnected };

template <class T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) noexcept {
      std::swap(shared_, other.shared_);
      return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
      if (!shared_) return false;
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_alive) return false;
        shared_->queue.push_back(std::move(value));
      }
      shared_->ready.notify_one();
      return true;
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
    void attach() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
    void detach() {
      if (!shared_) return;
      bool last = false;
      {
        std::lock_guard lock(shared_->mutex);
        last = --shared_->senders == 0;
      }
      if (last) shared_->ready.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      close();
      shared_ = std::move(other.shared_);
      return *this;
    }
    ~Receiver() { close(); }

    struct Received {
      RecvStatus status;
      std::optional<T> value;
    };

    // Waits up to `timeout` for a value.
    template <class Rep, class Period>
    Received recv_timeout(std::chrono::duration<Rep, Period> timeout) {
      return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    Received recv_until(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock lock(shared_->mutex);
      for (;;) {
        if (!shared_->queue.empty()) {
          T value = std::move(shared_->queue.front());
          shared_->queue.pop_front();
          return {RecvStatus::Ok, std::move(value)};
        }
        if (shared_->senders == 0) return {RecvStatus::Disconnected, std::nullopt};
        if (shared_->ready.wait_until(lock, deadline) == std::cv_status::timeout && shared_->queue.empty()) {
          return {shared_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout, std::nullopt};
        }
      }
    }

    // Never waits: a value, Timeout when the queue is empty, or Disconnected.
    Received try_recv() {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->queue.empty()) {
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return {RecvStatus::Ok, std::move(value)};
      }
      return {shared_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout, std::nullopt};
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    void close() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      shared_->queue.clear();
    }
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> create() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace orvane
