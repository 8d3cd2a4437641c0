// The least a visible, skippable one-second tick can cost: one sleep, one look at the
// keyboard and one write, with nothing else around them. The benchmark compares the
// command with this floor.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char **argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 5;
  const int keyboard = open("/dev/tty", O_RDONLY | O_CLOEXEC);
  const struct timespec second = {1, 0};
  for (int left = count; left > 0; --left) {
    nanosleep(&second, nullptr);
    int waiting = 0;
    if (keyboard >= 0) ioctl(keyboard, FIONREAD, &waiting);
    char line[] = {'\r', static_cast<char>('0' + left % 10), ' '};
    if (write(STDOUT_FILENO, line, sizeof line) < 0) return 1;
  }
  return 0;
}
