// The screen mode on a pseudo-terminal: what it sets in the terminal and gives back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "terminal_input.hpp"

namespace orvane {
namespace {

// Ctrl-Z would stop the process with the alternate screen up and the cursor hidden: the
// suspend character does nothing while the mode is on, Ctrl-C still interrupts, and the
// terminal's own settings come back when the mode ends.
TEST(TerminalScreenMode, SuspendIsOffWhileTheScreenIsOursAndComesBack) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);
  ASSERT_NE(before.c_cc[VSUSP], _POSIX_VDISABLE);

  std::fflush(stdout);
  const int saved_in = ::dup(STDIN_FILENO);
  const int saved_out = ::dup(STDOUT_FILENO);
  ::dup2(terminal, STDIN_FILENO);
  ::dup2(terminal, STDOUT_FILENO);
  const bool entered = console::enter_screen_mode("\x1b[?1049l");
  termios during{};
  ::tcgetattr(STDIN_FILENO, &during);
  console::leave_screen_mode();
  termios after{};
  ::tcgetattr(STDIN_FILENO, &after);
  ::dup2(saved_in, STDIN_FILENO);
  ::dup2(saved_out, STDOUT_FILENO);
  for (int fd : {saved_in, saved_out, terminal, master}) ::close(fd);

  ASSERT_TRUE(entered);
  EXPECT_EQ(during.c_cc[VSUSP], _POSIX_VDISABLE);
#ifdef VDSUSP
  EXPECT_EQ(during.c_cc[VDSUSP], _POSIX_VDISABLE);
#endif
  EXPECT_NE(during.c_lflag & ISIG, 0u);
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace orvane
