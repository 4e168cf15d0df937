// The main of every test program. Like the program itself, a test program ends once every
// test has reported, without running static destructors: threads that product code never
// joins (the connectors' event threads, the name lookup's thread) may still be at work when
// the last test returns, and under static destruction they would meet destroyed library
// state (an error category) and crash the exit of a program whose tests all passed. Threads
// that are just ending get to end first (let_other_threads_end: Wine kills a process that
// exits under them).
#include <gtest/gtest.h>

#include "console.hpp"
#include "support/os.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  orvane::test_support::let_other_threads_end();
  orvane::console::end_process(status);
}
