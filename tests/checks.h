// Checks that the terminal tests share.
#pragma once

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pty-harness.h"
#include "usage.h"

namespace terminal {

// A file of this run's own in the temporary folder, which two runs of the suite on one
// machine share: `name` with this process's number and `suffix`. Removed at the end.
struct TempFile {
  explicit TempFile(const std::string &name, const std::string &suffix = "")
      : name(name + "-" + std::to_string(getpid()) + suffix),
        path(testing::TempDir() + this->name) {}
  ~TempFile() { (void)std::remove(path.c_str()); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string name;  // in the temporary folder
  const std::string path;
};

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

// A line of /proc/PID/status ("SigBlk:\t..."), its value; "" without /proc.
inline std::string status_field(pid_t pid, const std::string &name) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  const std::size_t from = status.find_first_not_of(" \t", at + name.size() + 2);
  return status.substr(from, status.find('\n', from) - from);
}

inline void expect_exit_zero(int status) {
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace terminal
