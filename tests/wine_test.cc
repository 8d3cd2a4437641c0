// The Windows build under wine: with no console at all, and on wine's console in a real
// terminal (tmux), typed at as a person would. wine redraws its console with escape
// sequences of its own, so these read what the screen shows, not the bytes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "checks.h"
#include "pty-harness.h"

namespace {

using terminal::expect_exit_zero;
using terminal::Input;
using terminal::Options;
using terminal::Output;
using terminal::Session;

// Unless the caller chose otherwise: a wine prefix beside the command, in its build folder,
// quiet, and never offering to download anything.
const bool kWineSetUp = [] {
  const std::string exe = terminal::command();
  const std::string folder = exe.substr(0, exe.rfind('/'));
  setenv("WINEPREFIX", (folder + "/wine").c_str(), 0);
  setenv("WINEDEBUG", "-all", 0);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 0);
  return true;
}();

std::vector<std::string> under_wine(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {"wine", terminal::command()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// With no console: standard input /dev/null, standard output a pipe or a file.
Options no_console(Output output = Output::kPipe) {
  Options options;
  options.has_terminal = false;
  options.input = Input::kNull;
  options.output = output;
  return options;
}

class UsageWithoutAConsole : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageWithoutAConsole, IsWrittenByteForByte) {
  Session session(under_wine(GetParam()), no_console());
  expect_exit_zero(session.finish(30000));
  EXPECT_EQ(session.output(), kUsage);
}

INSTANTIATE_TEST_SUITE_P(WrongArgumentCount, UsageWithoutAConsole,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"3", "4"}),
                         [](const auto &info) {
                           return info.param.empty() ? std::string("NoArgument")
                                                     : std::string("TwoArguments");
                         });

TEST(WithoutAConsole, ThreeCountsDownOneASecond) {
  Session session(under_wine({"3"}), no_console());
  expect_exit_zero(session.finish(30000));
  EXPECT_EQ(session.output(), "\r3 \r2 \r1 ");
  ASSERT_EQ(session.chunks().size(), 3u);
  for (size_t i = 1; i < session.chunks().size(); ++i) {
    const long gap = session.chunks()[i].at_ms - session.chunks()[i - 1].at_ms;
    EXPECT_GT(gap, 700);
    EXPECT_LT(gap, 1600);
  }
}

TEST(WithoutAConsole, AFileGetsTheSameBytes) {
  Options options = no_console(Output::kFile);
  const terminal::TempFile file("tarrowen-wine-file");
  options.output_file = file.path;
  Session session(under_wine({"2"}), options);
  expect_exit_zero(session.finish(30000));
  EXPECT_EQ(terminal::read_file(options.output_file), "\r2 \r1 ");
}

struct ArgumentCase {
  const char *name;
  std::string argument;
  std::string shown;
};

class Arguments : public testing::TestWithParam<ArgumentCase> {};

// Each argument crosses wine's command line and the C run-time's splitting of it.
TEST_P(Arguments, AreConvertedAsOnEverySystem) {
  Session session(under_wine({GetParam().argument}), no_console());
  expect_exit_zero(session.finish(30000));
  EXPECT_EQ(session.output(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    WithoutAConsole, Arguments,
    testing::Values(ArgumentCase{"blanks_sign_and_rest", "  +2xyz", "\r2 \r1 "},
                    ArgumentCase{"empty", "", ""}, ArgumentCase{"zero", "0", ""},
                    ArgumentCase{"negative", "-5", ""}, ArgumentCase{"letters", "abc", ""},
                    ArgumentCase{"star_is_not_a_file_list", "*", ""},
                    ArgumentCase{"wraps_to_two", "4294967298", "\r2 \r1 "},
                    ArgumentCase{"wraps_to_most_negative", "2147483648", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A terminal run by tmux, with wine's console in it.
class Screen {
 public:
  explicit Screen(const std::string &command) {
    static int sessions = 0;
    socket_ = "tarrowen-wine-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
    // The shell in the pane outlives a Ctrl+C (a trap, which the command does not inherit)
    // and then shows how the command ended. A UTF-8 terminal, as most are: tmux told so,
    // and wine reading its keys as UTF-8.
    const std::string script =
        "export LC_ALL=C.UTF-8; trap : INT; " + command + "; echo \"[ended $?]\"; sleep 600";
    run("-u new-session -d -x 80 -y 12 " + quoted("exec sh -c " + quoted(script)));
  }
  ~Screen() { run("kill-server"); }
  Screen(const Screen &) = delete;
  Screen &operator=(const Screen &) = delete;

  // Types keys, by tmux's names ("q", "Up", "NPage", "C-c").
  void type(const std::string &keys) { run("send-keys " + keys); }

  std::string shown() const {
    std::string text;
    FILE *pane = popen(("tmux -L " + socket_ + " capture-pane -p").c_str(), "r");
    if (pane == nullptr) return text;
    char buffer[1024];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pane)) > 0;)
      text.append(buffer, got);
    pclose(pane);
    return text;
  }

  // Waits until the screen shows `text`; false after `timeout_ms`.
  bool wait_for(const std::string &text, long timeout_ms = 30000) const {
    for (long waited = 0; waited < timeout_ms; waited += 20) {
      if (shown().find(text) != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  }

  // The count that the first line shows: what stands before the shell's "[ended" there,
  // without blanks (the screen keeps no blank at a line's end).
  std::string count() const {
    std::string line = shown();
    line = line.substr(0, line.find('\n'));
    line = line.substr(0, line.find('['));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }

  bool wait_for_count(const std::string &value, long timeout_ms = 30000) const {
    for (long waited = 0; waited < timeout_ms; waited += 20) {
      if (count() == value) return true;
      usleep(20000);
    }
    return false;
  }

 private:
  static std::string quoted(const std::string &text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  void run(const std::string &arguments) const {
    const std::string line =
        "tmux -L " + socket_ + " -f /dev/null " + arguments + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0 && arguments != "kill-server") ADD_FAILURE() << line;
  }
  std::string socket_;
};

bool have_tmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

// wine's name for a path of this system: on drive Z, which is the root.
std::string windows_path(std::string path) {
  for (char &c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

std::string wine_run(const std::string &seconds) {
  return "wine '" + terminal::command() + "' " + seconds;
}

class OnTheConsole : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
  }
};

struct ConsoleKeyCase {
  const char *name;
  int seconds;
  const char *keys;  // typed in the second second, by tmux's names
  const char *last_count;
};

class KeysOnTheConsole : public OnTheConsole,
                         public testing::WithParamInterface<ConsoleKeyCase> {};

TEST_P(KeysOnTheConsole, AreReadOneCodeASecond) {
  const ConsoleKeyCase &c = GetParam();
  const std::string seconds = std::to_string(c.seconds);
  Screen screen(wine_run(seconds));
  ASSERT_TRUE(screen.wait_for_count(seconds)) << screen.shown();
  screen.type(c.keys);
  ASSERT_TRUE(screen.wait_for("[ended 0]", 1000L * c.seconds + 3000)) << screen.shown();
  EXPECT_EQ(screen.count(), c.last_count) << screen.shown();
  EXPECT_EQ(screen.shown().find('x'), std::string::npos) << "echoed: " << screen.shown();
}

// A key without a character gives two codes, one a second: PgDn's second is Q's code, and
// a q typed after an arrow is read a second later than it would be alone.
INSTANTIATE_TEST_SUITE_P(
    OnTheConsole, KeysOnTheConsole,
    testing::Values(ConsoleKeyCase{"q_ends_it_at_the_end_of_its_second", 5, "q", "5"},
                    ConsoleKeyCase{"Q_too", 5, "Q", "5"},
                    ConsoleKeyCase{"another_key_is_taken_unechoed", 3, "x", "1"},
                    ConsoleKeyCase{"an_arrow_takes_two_seconds", 5, "Up q", "3"},
                    ConsoleKeyCase{"page_down_ends_it_a_second_later", 5, "NPage", "4"},
                    ConsoleKeyCase{"f2_does_not_end_it", 3, "F2", "1"},
                    // A character gives its code point, never a conversion of it: the
                    // console's code page would make Q of a fullwidth Q.
                    ConsoleKeyCase{"fullwidth_Q_does_not_end_it", 3, "\xef\xbc\xb1", "1"},
                    ConsoleKeyCase{"fullwidth_q_does_not_end_it", 3, "\xef\xbd\x91", "1"},
                    ConsoleKeyCase{"e_acute_then_q_take_two_seconds", 5, "\xc3\xa9 q", "4"}),
    [](const auto &info) { return std::string(info.param.name); });

// wine's console reading a terminal gives Escape no character; it is a key all the same,
// so a q typed after it is read a second later.
TEST_F(OnTheConsole, EscapeIsAKey) {
  Screen screen(wine_run("5"));
  ASSERT_TRUE(screen.wait_for_count("5")) << screen.shown();
  screen.type("Escape");
  usleep(300000);  // apart, or wine reads the two as Alt+Q
  screen.type("q");
  ASSERT_TRUE(screen.wait_for("[ended 0]", 8000)) << screen.shown();
  EXPECT_EQ(screen.count(), "4") << screen.shown();
}

// A q typed as the command starts, before wine's console reads the terminal: the look at
// the console at start-up makes wine take it, so the first second's read finds it and no
// count is shown. (The terminal itself may have echoed the q before wine started.)
TEST_F(OnTheConsole, AQTypedAsItStartsEndsTheFirstSecondWithNoCount) {
  Screen screen(wine_run("5"));
  screen.type("q");
  ASSERT_TRUE(screen.wait_for("[ended 0]", 8000)) << screen.shown();
  const std::string shown = screen.count();
  EXPECT_TRUE(shown.empty() || shown == "q") << screen.shown();
}

TEST_F(OnTheConsole, CtrlCEndsIt) {
  Screen screen(wine_run("30"));
  ASSERT_TRUE(screen.wait_for_count("30")) << screen.shown();
  screen.type("C-c");
  // The system's default action; wine reports it as status 0 (Windows: 0xC000013A).
  EXPECT_TRUE(screen.wait_for("[ended ", 3000)) << screen.shown();
  EXPECT_EQ(screen.count(), "30") << screen.shown();
}

TEST_F(OnTheConsole, QComesFromTheKeyboardWhenStandardInputIsAFileOfQs) {
  const std::string folder = testing::TempDir();
  const terminal::TempFile qs("tarrowen-wine-qs", ".txt");
  const std::string &file = qs.name;
  std::ofstream(qs.path) << std::string(200, 'q') << "\r\nqqqq\r\n";
  // cmd's own redirection, as a Windows user would write it.
  Screen screen("cd '" + folder + "' && wine cmd /c \"" + windows_path(terminal::command()) +
                " 4 < " + file + "\"");
  ASSERT_TRUE(screen.wait_for_count("4")) << "the file's q ended it: " << screen.shown();
  screen.type("Q");
  ASSERT_TRUE(screen.wait_for("[ended 0]", 5000)) << screen.shown();
  EXPECT_EQ(screen.count(), "4") << screen.shown();
}

}  // namespace
