// Everything a descriptor gives until its end, for the emulator tests' two sides.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tests {

// Reads `fd` to its end (or to an error other than EINTR); what came.
inline std::string read_all(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

}  // namespace tests
