// What the portable parts of the run-time need from the system beneath them. Each system
// has one file that supplies these together with the system services of runtime.h; the
// build picks exactly one.
#pragma once

#include <cstddef>

namespace runtime::system {

// Writes all `size` bytes to standard output, going on after interruptions and short
// writes. Returns 0, or -1 as soon as the system refuses a write.
int write_output(const char *data, std::size_t size);

// Says whether standard output is a character device (a terminal, for instance). False
// when that cannot be told, for example when standard output is closed.
bool output_is_device();

// Gives the terminal back the modes it had and ends the process with `status` at once.
[[noreturn]] void exit_process(int status);

}  // namespace runtime::system
