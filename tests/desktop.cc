// A private X desktop for the emulator tests: see desktop.h.
#include "desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pty-harness.h"
#include "read-all.h"

namespace desktop {

// Runs a private X server in a temporary folder and drives programs on it with command-line tools.
// start() comes first: it sets the folder and display that launch(), run() and fresh_home() build
// their paths and environments from. The server, the launched programs and the tools all go
// through spawn(); launched programs are remembered until wait_for_end() reaps them or the
// destructor ends them, while run() waits for its tool and collects its output. Findings follows a
// growing text file line by line. Waits poll against this monotonic clock, so a change of the
// system's time cannot stretch or shorten them.
long now_ms() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

namespace {

void sleep_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  // An interrupted nanosleep leaves the time still to go in its second argument, so each round
  // sleeps only the remainder.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The pointers lead into `strings`, which must outlive them and stay unchanged; the null at the
// end is what exec needs to find the end of the list.
std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> out;
  out.reserve(strings.size() + 1);
  for (std::string &s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `argv` with `environment`, standard input /dev/null, standard output `out_fd` (or
// /dev/null when -1), standard error `err_fd` (or the same); in a session of its own, so
// that nothing typed at this test's terminal reaches it.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment, int out_fd,
            int err_fd, int keep_fd = -1) {
  // Both arrays are built before the fork, so that the child allocates nothing between fork and
  // exec.
  std::vector<char *> args = pointers(argv);
  std::vector<char *> env = pointers(environment);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(out_fd >= 0 ? out_fd : null, 1);
  // With only `out_fd` given, errors join the output: run() passes its pipe and -1, and so
  // captures both streams.
  dup2(err_fd >= 0 ? err_fd : (out_fd >= 0 ? out_fd : null), 2);
  // The child drops the descriptors it inherited, since a copy of a pipe's write end kept here
  // would stop that pipe's reader from seeing its end. `keep_fd` survives under the same number,
  // which start() has already put in Xvfb's arguments.
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keep_fd) close(fd);
  }
  (void)signal(SIGPIPE, SIG_DFL);
  execvpe(args[0], args.data(), env.data());
  // Reached only when exec fails. _exit leaves the parent's buffered output and exit handlers
  // alone, and the status 127 makes run() return false.
  _exit(127);
}

// Ends `pid` by its process id: asked first, then made to.
void end_process(pid_t pid) {
  // A failed fork gives -1, and kill() takes 0 or -1 to mean a whole group of processes or every
  // one it may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // 100 rounds of 20 ms give the process about two seconds to leave before SIGKILL; either way it
  // is reaped here.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    sleep_ms(20);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string path_variable() {
  const char *path = std::getenv("PATH");
  return std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
}

}  // namespace

bool programs_required() {
  const char *required = std::getenv("TARROWEN_EMULATORS_REQUIRED");
  return required != nullptr && std::strcmp(required, "1") == 0;
}

bool installed(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    folder += '/';
    folder += program;
    if (access(folder.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// For step 2, the line "end 2 a=1 b=x=y" gives a → "1" and b → "x=y": the first "=" splits, and
// words without one are skipped. A timeout gives an empty map.
std::map<std::string, std::string> Findings::ended(std::size_t step, long timeout_ms) {
  std::map<std::string, std::string> fields;
  const Line line = wait_for("end " + std::to_string(step), timeout_ms);
  if (!line.ok) return fields;
  std::stringstream words(line.rest);
  std::string word;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    if (equals != std::string::npos) fields[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return fields;
}

std::string Findings::text() const {
  return "findings:\n" + terminal::read_file(path_);
}

// Lines passed over on the way to a match count as read and are not looked at again, so waits must
// be made in the order the lines are written.
Findings::Line Findings::wait_for(const std::string &words, long timeout_ms) {
  const long deadline = now_ms() + timeout_ms;
  for (;;) {
    const std::string all = terminal::read_file(path_);
    std::stringstream lines(all);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
      if (lines.eof() && all.back() != '\n') break;  // not written whole yet
      // The file is read afresh each round; with lines_read_ at 2, the first two lines are skipped
      // and the third is the next one tested.
      if (number++ < lines_read_) continue;
      lines_read_ = number;
      // The space keeps "end 1" from matching "end 12".
      if (line == words || line.rfind(words + " ", 0) == 0) {
        return {true, line.substr(words.size())};
      }
    }
    // Tested after the file is read, so even a timeout of 0 looks once.
    if (now_ms() >= deadline) return {};
    sleep_ms(10);
  }
}

Desktop::~Desktop() {
  // The newest program ends first, and the server only after them all, so that none loses its
  // display while it is shutting down.
  for (auto pid = launched_.rbegin(); pid != launched_.rend(); ++pid) end_process(*pid);
  end_process(server_);
  if (!folder_.empty() && std::getenv("TARROWEN_KEEP_DESKTOP") == nullptr) {
    const std::string remove = "rm -rf '" + folder_ + "'";
    if (std::system(remove.c_str()) != 0)
      (void)std::fprintf(stderr, "could not remove %s\n", folder_.c_str());
  }
}

bool Desktop::start(const std::string &program) {
  for (const std::string &needed :
       {std::string("Xvfb"), std::string("xdotool"), std::string("xmodmap"), program}) {
    if (!installed(needed)) {
      why_not_ = needed + " is not installed";
      return false;
    }
  }
  // mkdtemp replaces the X's in place, so `pattern` then holds the real folder's name.
  std::string pattern = testing::TempDir() + "tarrowen-desktop-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    why_not_ = "no temporary folder";
    return false;
  }
  folder_ = pattern;
  // Xvfb writes the display number it found free to the descriptor -displayfd names.
  int number[2];
  if (pipe(number) != 0) {
    why_not_ = "no pipe";
    return false;
  }
  const int log = open((folder_ + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  server_ = spawn({"Xvfb", "-displayfd", std::to_string(number[1]), "-nolisten", "tcp",
                   "-screen", "0", "1024x768x24", "-noreset"},
                  {path_variable()}, log, log, number[1]);
  // With the parent's write end closed, read() below reports the end if Xvfb exits without giving
  // a number, and the loop stops before its 20 seconds are up.
  close(number[1]);
  close(log);
  std::string digits;
  const long deadline = now_ms() + 20000;
  // The newline shows that the number is whole, as it may arrive in pieces; "99\n" becomes the
  // display ":99".
  while (digits.find('\n') == std::string::npos && now_ms() < deadline) {
    struct pollfd ready = {number[0], POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[16];
    const ssize_t got = read(number[0], buffer, sizeof buffer);
    if (got <= 0) break;
    digits.append(buffer, static_cast<std::size_t>(got));
  }
  close(number[0]);
  if (digits.find('\n') == std::string::npos) {
    why_not_ = "Xvfb did not start: " + terminal::read_file(folder_ + "/xvfb.log");
    return false;
  }
  display_ = digits.substr(0, digits.find('\n'));
  display_.insert(0, 1, ':');
  return true;
}

bool Desktop::add_keys(const std::vector<std::string> &keysyms) {
  std::string map;
  if (!run({"xmodmap", "-pke"}, &map)) return false;
  std::stringstream lines(map);
  std::string line;
  std::vector<std::string> expressions = {"xmodmap"};
  std::size_t placed = 0;
  while (placed < keysyms.size() && std::getline(lines, line)) {
    std::stringstream words(line);
    std::string keycode, number, equals, anything;
    // An unused key: "keycode  93 =", with no keysym after.
    if (words >> keycode >> number >> equals && !(words >> anything)) {
      expressions.insert(expressions.end(),
                         {"-e", "keycode " + number + " = " + keysyms[placed++]});
    }
  }
  // The changes go to xmodmap in one call, and only if every keysym found an unused key; otherwise
  // the keyboard map stays as it was.
  return placed == keysyms.size() && run(expressions);
}

std::vector<std::string> Desktop::fresh_home(
    const std::vector<std::pair<std::string, std::string>> &files) {
  const std::string home = folder_ + "/home";
  // Parents come before their children, because mkdir makes one level at a time; a folder that is
  // there already is left as it is.
  for (const char *sub :
       {"", "/.config", "/.cache", "/.local", "/.local/share", "/.local/state", "/run"}) {
    mkdir((home + sub).c_str(), 0700);
  }
  for (const auto &[name, contents] : files) {
    std::string path = home;
    path.append("/").append(name);
    // Makes each folder on the way to the file: for ".config/a/b" that is ".config" and then
    // ".config/a". The search starts past the slash that joins the name to `home`.
    for (std::size_t slash = path.find('/', home.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      mkdir(path.substr(0, slash).c_str(), 0700);
    }
    std::ofstream(path) << contents;
  }
  return {path_variable(),
          "HOME=" + home,
          "XDG_CONFIG_HOME=" + home + "/.config",
          "XDG_CACHE_HOME=" + home + "/.cache",
          "XDG_DATA_HOME=" + home + "/.local/share",
          "XDG_STATE_HOME=" + home + "/.local/state",
          "XDG_RUNTIME_DIR=" + home + "/run",
          "DISPLAY=" + display_,
          "LANG=C.UTF-8",
          "LC_ALL=C.UTF-8",
          "USER=tester",
          "SHELL=/bin/sh"};
}

pid_t Desktop::launch(const std::vector<std::string> &argv,
                      const std::vector<std::string> &environment) {
  // The count keeps the logs of repeated launches apart: 2 and "/usr/bin/xterm" give
  // "2-xterm.log". Without a slash, rfind's npos plus 1 is 0, and the whole name is kept.
  launch_log_ = folder_ + "/" + std::to_string(launches_++) + "-" +
                argv[0].substr(argv[0].rfind('/') + 1) + ".log";
  const int log = open(launch_log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = spawn(argv, environment, log, log);
  close(log);
  launched_.push_back(pid);
  return pid;
}

std::string Desktop::log() const {
  std::string text = terminal::read_file(launch_log_);
  if (text.size() > 4000) text = "..." + text.substr(text.size() - 4000);
  return launch_log_ + ":\n" + text;
}

bool Desktop::xdotool(const std::vector<std::string> &args, std::string *output) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, output);
}

bool Desktop::run(const std::vector<std::string> &argv, std::string *output) {
  int out[2];
  if (pipe(out) != 0) return false;
  const pid_t pid = spawn(argv, {path_variable(), "DISPLAY=" + display_}, out[1], -1);
  // While this copy of the write end is open, the pipe never comes to its end.
  close(out[1]);
  // Read before waitpid: a child with more output than the pipe holds would block on writing and
  // never exit.
  const std::string text = tests::read_all(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Desktop::focus_window_of(pid_t pid, long timeout_ms) {
  // Some emulators' windows carry no process id; with one program on the desktop, any
  // window shown is its.
  return focus_found({{"search", "--onlyvisible", "--pid", std::to_string(pid)},
                      {"search", "--onlyvisible", "--name", "."}},
                     timeout_ms);
}

bool Desktop::focus_window_of_class(const std::string &window_class, long timeout_ms) {
  return focus_found({{"search", "--onlyvisible", "--classname", window_class}}, timeout_ms);
}

bool Desktop::focus_found(const std::vector<std::vector<std::string>> &searches,
                          long timeout_ms) {
  const long deadline = now_ms() + timeout_ms;
  std::string windows;
  while (windows.empty() && now_ms() < deadline) {
    for (const auto &search : searches) {
      if (xdotool(search, &windows) && !windows.empty()) break;
      // run() stores the output even of a failed command, error messages included, and these must
      // not pass for window ids.
      windows.clear();
    }
    if (windows.empty()) sleep_ms(50);
  }
  std::stringstream ids(windows);
  std::string window;
  std::string last;
  while (ids >> window) last = window;
  if (last.empty()) return false;
  // No window manager runs: the keyboard follows the pointer, and the focus is set too.
  xdotool({"mousemove", "--window", last, "20", "20"});
  return xdotool({"windowfocus", last});
}

bool Desktop::wait_for_end(pid_t pid, long timeout_ms) {
  const long deadline = now_ms() + timeout_ms;
  for (;;) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      // Once reaped, the process id may be given to another process, so the destructor must not
      // signal it.
      std::erase(launched_, pid);
      return true;
    }
    if (now_ms() >= deadline) return false;
    sleep_ms(20);
  }
}

long Desktop::press_soon(const std::vector<std::string> &keys, long after_ms) {
  sleep_ms(after_ms);
  std::vector<std::string> args = {"key"};
  args.insert(args.end(), keys.begin(), keys.end());
  // Taken before xdotool starts, so the returned time is never later than the key press, and a
  // delay measured from it includes xdotool's own running time.
  const long pressed = now_ms();
  EXPECT_TRUE(xdotool(args)) << "xdotool key failed";
  return pressed;
}

void Desktop::hold(const std::string &keys, long for_ms) {
  // EXPECT_TRUE does not return on failure, so the keyup below is sent even then and the key is
  // not left down.
  EXPECT_TRUE(xdotool({"keydown", keys})) << "xdotool keydown failed";
  sleep_ms(for_ms);
  EXPECT_TRUE(xdotool({"keyup", keys})) << "xdotool keyup failed";
}

bool Desktop::repeat_keys(int delay_ms, int per_second) {
  return installed("xset") &&
         run({"xset", "r", "rate", std::to_string(delay_ms), std::to_string(per_second)});
}

}  // namespace desktop
