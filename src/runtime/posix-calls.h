// The system calls that system-posix.cc makes, all through this one seam. The command
// calls the system's own, with nothing between; a build with TARROWEN_POSIX_SEAM declares
// them instead, for a unit test to supply, so that a short write, EINTR at any call,
// EAGAIN, a failing tcsetattr or modes changed by another program can be given to the
// file's own logic in microseconds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <ctime>

#if defined(__linux__) && !defined(TARROWEN_GENERIC_POSIX)
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#endif

namespace runtime::posix {

#if !defined(TARROWEN_POSIX_SEAM)

using ::_exit;
using ::clock_gettime;
using ::close;
using ::fcntl;
using ::fstat;
using ::getpgrp;
using ::getpid;
using ::ioctl;
using ::isatty;
using ::kill;
using ::nanosleep;
using ::open;
using ::poll;
using ::raise;
using ::read;
using ::sigaction;
using ::signal;
using ::sigpending;
using ::sigprocmask;
using ::tcgetattr;
using ::tcgetpgrp;
using ::tcsetattr;
using ::write;
#if defined(__linux__) && !defined(TARROWEN_GENERIC_POSIX)
using ::prctl;
using ::send;
using ::signalfd;
using ::timerfd_create;
using ::timerfd_settime;
#endif

#else

using Handler = void (*)(int);

[[noreturn]] void _exit(int status);
int clock_gettime(clockid_t clock, struct timespec *now);
int close(int fd);
int fcntl(int fd, int command, int argument);
int fstat(int fd, struct stat *status);
pid_t getpgrp();
pid_t getpid();
int ioctl(int fd, unsigned long request, int *argument);
int isatty(int fd);
int kill(pid_t pid, int sig);
int nanosleep(const struct timespec *wanted, struct timespec *left);
int open(const char *path, int flags);
int poll(struct pollfd *fds, nfds_t count, int timeout_ms);
int raise(int sig);
ssize_t read(int fd, void *data, std::size_t size);
int sigaction(int sig, const struct sigaction *action, struct sigaction *old);
Handler signal(int sig, Handler handler);
int sigpending(sigset_t *set);
int sigprocmask(int how, const sigset_t *set, sigset_t *old);
int tcgetattr(int fd, struct termios *modes);
pid_t tcgetpgrp(int fd);
int tcsetattr(int fd, int when, const struct termios *modes);
ssize_t write(int fd, const void *data, std::size_t size);
#if defined(__linux__) && !defined(TARROWEN_GENERIC_POSIX)
int prctl(int option, unsigned long a, unsigned long b, unsigned long c, unsigned long d);
ssize_t send(int fd, const void *data, std::size_t size, int flags);
int signalfd(int fd, const sigset_t *set, int flags);
int timerfd_create(clockid_t clock, int flags);
int timerfd_settime(int fd, int flags, const struct itimerspec *value, struct itimerspec *old);
#endif

// Sets the system file's own state back to a new process's, so that each test case starts
// as the command does.
void forget_state();

#endif

}  // namespace runtime::posix
