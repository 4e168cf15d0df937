// How the program ends: with its status and its buffered output, and without the static
// destructors that would run under its still-reading event threads.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "console.hpp"

namespace orvane::console {
namespace {

// A library object the way error categories are kept: a function-local static with virtual
// functions, destroyed by a normal exit.
struct Category {
  virtual ~Category() { ::write(STDOUT_FILENO, "destroyed", 9); }
  virtual int value() const { return 1; }
};
const Category& category() {
  static Category instance;
  return instance;
}

struct Ended {
  int status = -1;
  std::string output;
};

// Runs `body` in a child process whose standard output is read back; `body` must end it.
template <class Body>
Ended in_child(Body body) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    body();
    ::_exit(99);  // the body did not end the process
  }
  ::close(out[1]);
  Ended ended;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) ended.output.append(buffer, n);
  ::close(out[0]);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  if (WIFEXITED(wait_status)) ended.status = WEXITSTATUS(wait_status);
  return ended;
}

TEST(EndProcess, EndsWithTheStatusAndTheBufferedOutputButNoStaticDestructor) {
  Ended ended = in_child([] {
    (void)category().value();
    // A thread still at work, as an event thread is when the program ends.
    std::atomic<long> calls{0};
    std::thread([&calls] {
      for (;;) calls += category().value();
    }).detach();
    while (calls.load() == 0) std::this_thread::yield();
    std::printf("buffered");  // stdout is a pipe: this stays in the C library's buffer
    end_process(7);
  });
  EXPECT_EQ(ended.status, 7);
  EXPECT_EQ(ended.output, "buffered");
}

// What the same child gives when it ends the ordinary way: the destructor runs, which is
// what end_process keeps from happening.
TEST(EndProcess, AnOrdinaryExitRunsTheStaticDestructor) {
  Ended ended = in_child([] {
    (void)category().value();
    std::exit(7);
  });
  EXPECT_EQ(ended.status, 7);
  EXPECT_EQ(ended.output, "destroyed");
}

}  // namespace
}  // namespace orvane::console
