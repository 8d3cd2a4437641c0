// The run-time's system services on POSIX systems. Only POSIX code belongs here; what is
// the same on every system lives in the portable files beside it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "runtime/runtime.h"
#include "runtime/system.h"

namespace runtime {
namespace {

// The controlling terminal, or -1 when the process has none.
int terminal = -1;
pid_t own_group = 0;

// The terminal's modes as they were when this process changed them, and whether they are
// changed now.
struct termios saved_modes;
bool modes_changed = false;

bool in_foreground() { return tcgetpgrp(terminal) == own_group; }

// Switches off echo and line-at-a-time input, and nothing else: interrupt keys keep
// interrupting, and output is processed as before. The modes are read afresh each time
// so that giving them back restores whatever the terminal had just before.
void change_modes() {
  if (modes_changed || !in_foreground()) return;
  if (tcgetattr(terminal, &saved_modes) != 0) return;
  struct termios modes = saved_modes;
  modes.c_lflag &= ~(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // TCSANOW, never TCSAFLUSH: keys typed before now stay for whoever reads them.
  if (tcsetattr(terminal, TCSANOW, &modes) == 0) modes_changed = true;
}

void restore_modes() {
  if (!modes_changed) return;
  tcsetattr(terminal, TCSANOW, &saved_modes);
  modes_changed = false;
}

}  // namespace

void start_process() {}

void sleep_ms(int milliseconds) {
  struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void take_keyboard() {
  // /dev/tty is the terminal itself, whatever standard input and output are.
  terminal = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;
  own_group = getpgrp();
  change_modes();
}

int key_waiting() {
  if (terminal < 0 || !in_foreground()) return 0;
  change_modes();
  int waiting = 0;
  if (ioctl(terminal, FIONREAD, &waiting) != 0) return 0;
  return waiting > 0 ? 255 : 0;
}

int read_key() {
  if (terminal < 0) return -1;
  unsigned char key;
  ssize_t got;
  do got = read(terminal, &key, 1);
  while (got < 0 && errno == EINTR);
  return got == 1 ? key : -1;
}

namespace system {

int write_output(const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return -1;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

bool output_is_device() {
  struct stat status;
  return fstat(STDOUT_FILENO, &status) == 0 && S_ISCHR(status.st_mode);
}

void exit_process(int status) {
  restore_modes();
  _exit(status);
}

}  // namespace system
}  // namespace runtime
