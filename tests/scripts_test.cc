// Countdowns run by real shells as people run them: from scripts, in the background of a
// shell without job control, overlapping one another, and from an interactive prompt. The
// shells that are not installed are skipped.
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "checks.h"
#include "pty-harness.h"

namespace {

using terminal::expect_exit_zero;
using terminal::expect_modes_restored;
using terminal::Session;

struct Shell {
  const char *name;
  std::vector<std::string> command;      // runs a script given after it
  std::vector<std::string> interactive;  // an interactive shell with no start-up files
};

const Shell kShells[] = {
    {"dash", {"dash", "-c"}, {"dash", "-i"}},
    {"bash", {"bash", "-c"}, {"bash", "--norc", "--noprofile", "-i"}},
    {"mksh", {"mksh", "-c"}, {"mksh", "-i"}},
    {"busybox_ash", {"busybox", "ash", "-c"}, {"busybox", "ash", "-i"}},
    {"zsh", {"zsh", "-f", "-c"}, {"zsh", "-f", "-i"}},
};

bool installed(const Shell &shell) {
  const std::string probe = "command -v " + shell.command[0] + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// The shell running `script` with the command under test as $0, as the session leader of a
// new terminal: as a terminal starts a script.
std::vector<std::string> script(const Shell &shell, const std::string &text) {
  std::vector<std::string> argv = shell.command;
  argv.push_back(text);
  argv.push_back(terminal::command());
  return argv;
}

// Cases of one shell each, skipped where it is not installed.
class OneShell : public testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    if (!installed(GetParam())) GTEST_SKIP() << GetParam().name << " is not installed";
  }
};

class Scripts : public OneShell {};

TEST_P(Scripts, ABackgroundCountdownLeavesTheKeysAndModesToTheScript) {
  Session session(script(GetParam(), "\"$0\" 2 & sleep 2.5; read -r x; echo \"[got: $x]\""));
  session.wait_until(500);
  session.type("hello\n");
  session.wait_until(1200);
  expect_modes_restored(session);  // untouched while the countdown counts
  expect_exit_zero(session.finish());
  const std::string shown = session.output();
  EXPECT_NE(shown.find("[got: hello]"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r2 \r1 "), std::string::npos) << "it still counts: " << shown;
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(Shells, Scripts, testing::ValuesIn(kShells),
                         [](const auto &info) { return std::string(info.param.name); });

// A script's text, and a name for it.
struct ScriptText {
  const char *name;
  const char *text;
};

// Each shell with each script: a case of its own.
class ScriptsOfEachShell : public testing::TestWithParam<std::tuple<Shell, ScriptText>> {
 protected:
  void SetUp() override {
    const Shell &shell = std::get<0>(GetParam());
    if (!installed(shell)) GTEST_SKIP() << shell.name << " is not installed";
  }
  std::vector<std::string> command() const {
    return script(std::get<0>(GetParam()), std::get<1>(GetParam()).text);
  }
};

std::string shell_and_script(
    const testing::TestParamInfo<std::tuple<Shell, ScriptText>> &info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// In front, it takes the keyboard as ever, Q included; also after the script has trapped
// the interrupt keys to nothing, since its input is still the terminal; and with its input
// redirected after a trap of one of them only, since a background command of a script has
// both ignored.
class ForegroundScripts : public ScriptsOfEachShell {};

TEST_P(ForegroundScripts, AForegroundCountdownInAScriptStillTakesQ) {
  Session session(command());
  session.wait_until(500);
  ASSERT_TRUE(terminal::counting_modes(session));
  session.type("q");
  expect_exit_zero(session.finish());
  EXPECT_EQ(session.output(), "[ended 0]\n");
  EXPECT_LT(session.ended_at_ms(), 2000);
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(
    Shells, ForegroundScripts,
    testing::Combine(
        testing::ValuesIn(kShells),
        testing::Values(ScriptText{"plain", "\"$0\" 4; echo \"[ended $?]\""},
                        ScriptText{"interrupts_trapped",
                                   "trap '' INT QUIT; \"$0\" 4; echo \"[ended $?]\""},
                        ScriptText{"interrupt_trapped_input_redirected",
                                   "trap '' INT; \"$0\" 4 </dev/null; echo \"[ended $?]\""})),
    shell_and_script);

// Two countdowns that overlap, in either order of ending: the terminal ends with the modes
// it had before the first began. The first is given the terminal as its input, so that it
// takes the keyboard although it runs in the background.
class OverlappingScripts : public ScriptsOfEachShell {};

TEST_P(OverlappingScripts, OverlappingCountdownsLeaveTheModesAsTheyWere) {
  Session session(command());
  session.wait_until(1000);
  EXPECT_TRUE(terminal::counting_modes(session));
  expect_exit_zero(session.finish());
  expect_modes_restored(session);
}

INSTANTIATE_TEST_SUITE_P(
    Shells, OverlappingScripts,
    testing::Combine(
        testing::ValuesIn(kShells),
        testing::Values(
            ScriptText{"first_ends_first", "\"$0\" 2 </dev/tty & sleep 0.3; \"$0\" 4; wait"},
            ScriptText{"second_ends_first", "\"$0\" 4 </dev/tty & sleep 0.3; \"$0\" 2; wait"},
            ScriptText{"in_a_pipeline", "\"$0\" 3 | \"$0\" 2"})),
    shell_and_script);

class Prompt : public OneShell {};

// Typed at an interactive prompt: a subshell's background countdown, whose end comes after
// the shell has taken the terminal back. The command after it must run with the modes the
// shell runs commands with, echo and whole lines included.
TEST_P(Prompt, ABackgroundCountdownInASubshellLeavesTheNextCommandItsModes) {
  Session session(GetParam().interactive);
  session.wait_until(500);
  session.type("(\"" + terminal::command() + "\" 2 & sleep 0.5)\n");
  session.wait_until(3000);  // the countdown has ended
  session.type("sleep 1\n");
  session.wait_until(3500);
  const tcflag_t local = session.modes().c_lflag;
  EXPECT_TRUE((local & ECHO) != 0 && (local & ICANON) != 0)
      << "the next command runs with " << terminal::describe(session.modes());
  session.wait_until(4200);
  session.type("exit\n");
  session.finish(3000);
}

// "stty tostop" stops a background job that writes to the terminal. A countdown in the
// background of a script run in the background must neither stop for good nor lose its
// output, whether the script waits for it or has ended (and left it orphaned).
TEST_P(Prompt, WithTostopABackgroundScriptsCountdownStillCounts) {
  Session session(GetParam().interactive);
  session.wait_until(500);
  // Appended, not concatenated with +: g++ 12 warns falsely of overlapping copies there.
  std::string waited = "sh -c '\"";
  waited.append(terminal::command()).append("\" 2 & wait' &\n");
  std::string orphaned = "sh -c '\"";
  orphaned.append(terminal::command()).append("\" 2 &'\n");
  session.type("stty tostop\n");
  session.type(waited);
  session.wait_until(3500);
  session.type(orphaned);
  session.wait_until(6500);
  session.type("stty -tostop; exit\n");
  session.finish(3000);
  const std::string shown = session.output();
  const size_t first = shown.find("\r2 \r1 ");
  ASSERT_NE(first, std::string::npos) << "the waited-for countdown stopped: " << shown;
  EXPECT_NE(shown.find("\r2 \r1 ", first + 1), std::string::npos)
      << "the orphaned countdown lost its output: " << shown;
}

// Brought to the front with "fg" while it runs, a countdown gets no continue from bash or
// zsh; it must take the modes at once all the same, or keys typed after "fg" are echoed.
TEST_P(Prompt, BroughtToTheFrontWhileRunningItTakesTheModesAtOnce) {
  Session session(GetParam().interactive);
  session.wait_until(500);
  std::string start = "\"";
  start.append(terminal::command()).append("\" 30 &\n");
  session.type(start);
  session.wait_until(1600);  // well inside a second, away from its end
  session.type("fg\n");
  session.wait_until(1900);
  EXPECT_TRUE(terminal::counting_modes(session))
      << "0.3 s after fg: " << terminal::describe(session.modes());
  session.type("q");
  session.wait_until(3200);
  session.type("exit\n");
  session.finish(3000);
}

INSTANTIATE_TEST_SUITE_P(Shells, Prompt, testing::ValuesIn(kShells),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
