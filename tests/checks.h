// Checks that the terminal tests share.
#pragma once

#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal.h"

namespace terminal {

// The command under test with `args`.
inline std::vector<std::string> tarrowen(std::vector<std::string> args) {
  args.insert(args.begin(), command());
  return args;
}

// Whether the terminal is in the countdown's modes: no echo, no waiting for whole lines.
inline bool counting_modes(const Session &session) {
  const tcflag_t local = session.modes().c_lflag;
  return (local & ECHO) == 0 && (local & ICANON) == 0;
}

inline void expect_modes_restored(const Session &session) {
  EXPECT_TRUE(same_modes(session.modes(), session.modes_at_start()))
      << "before: " << describe(session.modes_at_start())
      << "\nnow:    " << describe(session.modes());
}

inline void expect_exit_zero(int status) {
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace terminal
