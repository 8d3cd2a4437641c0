// A private X desktop for the emulator tests (not a test itself): an X server of its own
// (Xvfb, on a display number it picks free), programs started on it with a fresh home and
// ended by their own process ids only, real key presses sent with xdotool, and the findings
// file that a program inside writes, read line by line.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace desktop {

// Milliseconds on a clock that only goes forward.
long now_ms();

// Whether a run must not skip for want of a program (TARROWEN_EMULATORS_REQUIRED=1).
bool programs_required();

// Whether `program` is on PATH.
bool installed(const std::string &program);

// What a program inside writes, one line at a time: "ready", "begin K", "end K FIELD=VALUE
// ...", "done".
class Findings {
 public:
  explicit Findings(std::string path) : path_(std::move(path)) {}
  // Each waits for its line, at most `timeout_ms`; false, or no fields, when it did not come.
  bool ready(long timeout_ms = 30000) { return wait_for("ready", timeout_ms).ok; }
  bool begun(std::size_t step, long timeout_ms = 20000) {
    return wait_for("begin " + std::to_string(step), timeout_ms).ok;
  }
  std::map<std::string, std::string> ended(std::size_t step, long timeout_ms = 20000);
  bool done(long timeout_ms = 10000) { return wait_for("done", timeout_ms).ok; }
  // Every line so far, for a failure message.
  std::string text() const;
  const std::string &path() const { return path_; }

 private:
  struct Line {
    bool ok = false;
    std::string rest;  // after the words waited for
  };
  Line wait_for(const std::string &words, long timeout_ms);

  std::string path_;
  std::size_t lines_read_ = 0;
};

class Desktop {
 public:
  Desktop() = default;
  ~Desktop();
  Desktop(const Desktop &) = delete;
  Desktop &operator=(const Desktop &) = delete;

  // Starts the X server, unless it, xdotool or `program` is missing or it does not start;
  // false then, and why_not() says why.
  bool start(const std::string &program);
  const std::string &why_not() const { return why_not_; }

  // Puts `keysyms` on keys of their own on the keyboard, as a layout that has them would:
  // xdotool would otherwise map each one for the moment it is pressed, and a program
  // that has not yet seen the new map reads nothing for it. False when they did not fit.
  bool add_keys(const std::vector<std::string> &keysyms);

  // A folder of this desktop's own, removed with it.
  const std::string &folder() const { return folder_; }
  // A fresh home inside folder(), with its settings folders, and `files` written into it
  // (paths relative to the home); the environment that a program started there gets.
  std::vector<std::string> fresh_home(
      const std::vector<std::pair<std::string, std::string>> &files);

  // Starts `argv` on this desktop with `environment` alone, its output to a log in
  // folder(); it is ended by its process id when the desktop ends.
  pid_t launch(const std::vector<std::string> &argv,
               const std::vector<std::string> &environment);
  // The launched program's log, for a failure message.
  std::string log() const;

  // Gives the keyboard to the window of `pid` (or, when it names none, to any window
  // shown), waiting up to `timeout_ms` for one; false when none came.
  bool focus_window_of(pid_t pid, long timeout_ms = 15000);
  // The same for the window shown whose class is `window_class`.
  bool focus_window_of_class(const std::string &window_class, long timeout_ms = 15000);
  // Waits up to `timeout_ms` for a launched program to end; false when it had not.
  bool wait_for_end(pid_t pid, long timeout_ms);
  // Presses `keys` (xdotool key's arguments) in one call, `after_ms` from now; returns when
  // it pressed them (now_ms()).
  long press_soon(const std::vector<std::string> &keys, long after_ms = 200);
  // Holds `keys` (as xdotool key names them, "alt+bracketleft") down for `for_ms`, as a
  // person does, so that the X server repeats them.
  void hold(const std::string &keys, long for_ms);
  // Has the X server repeat a key held down after `delay_ms`, `per_second` times a second;
  // false when xset is missing or refuses.
  bool repeat_keys(int delay_ms, int per_second);
  // Runs xdotool with `args`; its output, and whether it succeeded.
  bool xdotool(const std::vector<std::string> &args, std::string *output = nullptr);

  const std::string &display() const { return display_; }

 private:
  // Gives the keyboard to the last window that xdotool's `search` finds, waiting up to
  // `timeout_ms` for one.
  bool focus_found(const std::vector<std::vector<std::string>> &searches, long timeout_ms);
  // Runs `argv` on this desktop, and waits for it; its output, and whether it succeeded.
  bool run(const std::vector<std::string> &argv, std::string *output = nullptr);

  std::string folder_;
  std::string display_;  // ":N"
  std::string why_not_;
  pid_t server_ = -1;
  std::vector<pid_t> launched_;  // not yet seen to end
  int launches_ = 0;
  std::string launch_log_;
};

}  // namespace desktop
