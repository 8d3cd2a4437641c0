// The command in real terminal emulators, each on a private X server of its own (Xvfb),
// typed at with real X11 key presses (xdotool), as a person at that emulator would type:
// the emulator makes the bytes, not the test. What is expected of each key comes from the
// manual page. Inside the emulator, tarrowen_emulator_inside (tests/emulator-inside.cc)
// runs each step and writes what it saw to a findings file read here.
//
// An emulator, Xvfb or xdotool that is not installed makes its cases skip and say so;
// with TARROWEN_EMULATORS_REQUIRED=1 (as in CI) they fail instead.
#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop.h"
#include "pty-harness.h"

namespace {

using desktop::Desktop;
using desktop::Findings;

// An emulator: how it is told to run a program (its command and the options before the
// program, which most take as words after -e, some as one string), and the settings that
// turn off its own shortcuts on the keys sent, where it has any.
enum class Program { kWords, kOneString };
struct Emulator {
  const char *name;
  std::vector<std::string> command;  // the program on PATH first
  Program program;
  std::vector<std::pair<std::string, std::string>> settings;  // files in its fresh home
  std::vector<std::string> environment;
};

std::vector<std::string> then(std::vector<std::string> head,
                              const std::vector<std::string> &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The emulator's command line that runs `program`.
std::vector<std::string> command_line(const Emulator &emulator,
                                      const std::vector<std::string> &program) {
  if (emulator.program == Program::kWords) return then(emulator.command, program);
  std::string line;  // split at blanks again by the emulator
  for (const std::string &word : program) line.append(line.empty() ? "" : " ").append(word);
  return then(emulator.command, {line});
}

// kitty and alacritty draw with OpenGL, which Xvfb has in software.
const std::vector<Emulator> &all_emulators() {
  static const std::vector<Emulator> kAll = {
      {"xterm", {"xterm", "-e"}, Program::kWords, {}, {}},
      // urxvt's perl extensions bind keys of their own: none is loaded.
      {"urxvt",
       {"urxvt", "-e"},
       Program::kWords,
       {{".Xdefaults", "URxvt.perl-ext-common:\nURxvt.perl-ext:\nURxvt.iso14755: false\n"}},
       {}},
      {"st", {"stterm", "-e"}, Program::kWords, {}, {}},
      {"kitty",
       {"kitty", "--config", "NONE", "-o", "clear_all_shortcuts=yes"},
       Program::kWords,
       {},
       {"LIBGL_ALWAYS_SOFTWARE=1"}},
      {"alacritty", {"alacritty", "-e"}, Program::kWords, {}, {"LIBGL_ALWAYS_SOFTWARE=1"}},
      {"mlterm", {"mlterm", "-e"}, Program::kWords, {}, {}},
      // VTE's, as GNOME's and Xfce's terminals are.
      {"sakura", {"sakura", "-x"}, Program::kOneString, {}, {}},
      // F1 is Xfce's help, F10 its menu, Alt with a letter its menus' mnemonics: all off.
      {"xfce4_terminal",
       {"xfce4-terminal", "--disable-server", "-x"},
       Program::kWords,
       {{".config/xfce4/terminal/terminalrc",
         "[Configuration]\nShortcutsNoMenukey=TRUE\nShortcutsNoHelpkey=TRUE\n"
         "ShortcutsNoMnemonics=TRUE\nMiscMenubarDefault=FALSE\n"}},
       {}},
      {"qterminal", {"qterminal", "-e"}, Program::kOneString, {}, {}},
      {"konsole", {"konsole", "--nofork", "-e"}, Program::kWords, {}, {}},
  };
  return kAll;
}

// What the manual page says a key does when pressed in the first second of "tarrowen 2".
enum class Ends {
  kThatSecond,    // Q and q: at the end of that second, which shows no number
  kASecondLater,  // a key whose second code is Q's or q's: after one number
  kNever,         // any other: the count runs to its end
};

struct KeyCase {
  const char *name;
  std::vector<std::string> keys;  // xdotool key's arguments, sent in one call
  Ends ends;
};

const KeyCase kKeyCases[] = {
    {"q", {"q"}, Ends::kThatSecond},
    {"Q", {"shift+q"}, Ends::kThatSecond},
    {"PgDn", {"Next"}, Ends::kASecondLater},           // 0xE0, 0x51
    {"Alt+F10", {"alt+F10"}, Ends::kASecondLater},     // 0x00, 0x71
    {"F2", {"F2"}, Ends::kNever},                      // 0x00, 0x3C
    {"Up", {"Up"}, Ends::kNever},                      // 0xE0, 0x48
    {"Down", {"Down"}, Ends::kNever},                  // 0xE0, 0x50
    {"Left", {"Left"}, Ends::kNever},                  // 0xE0, 0x4B
    {"Right", {"Right"}, Ends::kNever},                // 0xE0, 0x4D
    {"Home", {"Home"}, Ends::kNever},                  // 0xE0, 0x47
    {"Del", {"Delete"}, Ends::kNever},                 // 0xE0, 0x53
    {"Alt+F2", {"alt+F2"}, Ends::kNever},              // 0x00, 0x69
    {"e acute", {"eacute"}, Ends::kNever},             // 0xE9
    {"Cyrillic zhe", {"Cyrillic_zhe"}, Ends::kNever},  // beyond Latin-1: a question mark
    {"Escape then q", {"Escape", "q"}, Ends::kNever},  // Alt+Q: 0x00, 0x10
    {"Alt+q", {"alt+q"}, Ends::kNever},                // the same, or xterm's ñ (0xF1)
};

std::string expected_output(Ends ends) {
  switch (ends) {
    case Ends::kThatSecond:
      return "";
    case Ends::kASecondLater:
      return "\r2 ";
    case Ends::kNever:
      break;
  }
  return "\r2 \r1 ";
}

// Fifty keys of every kind but Q, in one xdotool call; how many codes each gives, by the
// manual: one for a character, two for a cursor or function key. None of them is a key
// that ends only at the next byte, so none needs the next one to be taken.
struct BurstKey {
  const char *keysym;
  int codes;
};
const BurstKey kBurst[] = {
    {"F2", 2},  {"b", 1},     {"Home", 2},   {"c", 1},   {"Up", 2},         {"d", 1},
    {"1", 1},   {"Down", 2},  {"eacute", 1}, {"F4", 2},  {"e", 1},          {"Left", 2},
    {"f", 1},   {"Right", 2}, {"g", 1},      {"End", 2}, {"h", 1},          {"Delete", 2},
    {"i", 1},   {"Prior", 2}, {"j", 1},      {"F5", 2},  {"k", 1},          {"F6", 2},
    {"l", 1},   {"F7", 2},    {"m", 1},      {"F8", 2},  {"udiaeresis", 1}, {"n", 1},
    {"2", 1},   {"o", 1},     {"3", 1},      {"p", 1},   {"F2", 2},         {"r", 1},
    {"Up", 2},  {"s", 1},     {"Down", 2},   {"t", 1},   {"Home", 2},       {"u", 1},
    {"End", 2}, {"v", 1},     {"w", 1},      {"x", 1},   {"y", 1},          {"z", 1},
    {"4", 1},   {"5", 1},
};
constexpr int kBurstSeconds = 3;

std::vector<std::string> burst_keys(int delay_ms) {
  std::vector<std::string> keys = {"--delay", std::to_string(delay_ms)};
  for (const BurstKey &key : kBurst) keys.emplace_back(key.keysym);
  return keys;
}

// How many of the burst's keys a run of `seconds` takes: one code is read a second, and a
// key is taken whole when its first code is read.
std::size_t keys_taken(int seconds) {
  std::size_t taken = 0;
  for (int codes_read = 0; codes_read < seconds && taken < std::size(kBurst); ++taken) {
    codes_read += kBurst[taken].codes;
  }
  return taken;
}

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

std::string unhex(const std::string &digits) {
  std::string bytes;
  if (digits == "-") return bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// A read step's reads, in order: each read's bytes, and when it came (ms).
std::vector<std::pair<std::string, long>> reads_of(
    const std::map<std::string, std::string> &end) {
  std::vector<std::pair<std::string, long>> reads;
  const auto field = end.find("reads");
  if (field == end.end() || field->second == "-") return reads;
  for (const std::string &read : split(field->second, ',')) {
    const std::size_t at = read.find('@');
    reads.emplace_back(unhex(read.substr(0, at)), std::stol(read.substr(at + 1)));
  }
  return reads;
}

// Bytes as a person reads them in a failure message.
std::string shown(const std::string &bytes) {
  std::string out;
  for (unsigned char byte : bytes) {
    if (byte == 0x1B) {
      out += "ESC ";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      char code[8];
      (void)std::snprintf(code, sizeof code, "\\x%02X", byte);
      out += code;
    }
  }
  return "\"" + out + "\"";
}

void PrintTo(const Emulator &emulator, std::ostream *out) {
  *out << emulator.name;
}

class InEmulator : public testing::TestWithParam<Emulator> {};

TEST_P(InEmulator, KeysDoWhatTheManualSays) {
  const Emulator &emulator = GetParam();
  Desktop desktop;
  if (!desktop.start(emulator.command.front())) {
    if (desktop::programs_required()) FAIL() << desktop.why_not();
    GTEST_SKIP() << desktop.why_not();
  }
  ASSERT_TRUE(desktop.add_keys({"eacute", "udiaeresis", "Cyrillic_zhe"}));
  // The plan: each key case on "tarrowen 2"; the burst read slowly, key by key, for its
  // keys' bytes, then at once, for how many writes it comes in; the burst on a count; then
  // Ctrl+C.
  std::vector<std::string> steps = {"read"};
  for (std::size_t i = 0; i < std::size(kKeyCases); ++i) steps.emplace_back("count=2");
  steps.emplace_back("read");
  steps.emplace_back("read");
  steps.emplace_back("count=" + std::to_string(kBurstSeconds));
  steps.emplace_back("count=5");

  Findings findings(desktop.folder() + "/findings");
  std::vector<std::string> environment = desktop.fresh_home(emulator.settings);
  environment.insert(environment.end(), emulator.environment.begin(),
                     emulator.environment.end());
  const pid_t pid = desktop.launch(
      command_line(
          emulator,
          then({TARROWEN_EMULATOR_INSIDE, findings.path(), terminal::command()}, steps)),
      environment);
  ASSERT_TRUE(findings.ready()) << findings.text() << desktop.log();
  ASSERT_TRUE(desktop.focus_window_of(pid)) << desktop.log();
  std::ofstream(findings.path() + ".go").close();
  // First each key alone, read raw, a quarter of a second apart: the emulator sends every
  // one (a key that its own shortcut took would pass for one that does not end the count).
  std::size_t step = 0;
  ASSERT_TRUE(findings.begun(step)) << findings.text() << desktop.log();
  for (const KeyCase &key : kKeyCases) desktop.press_soon(key.keys, 250);
  const auto sent = reads_of(findings.ended(step++));
  std::vector<std::string> key_sent;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (i == 0 || sent[i].second - sent[i - 1].second > 120) key_sent.emplace_back();
    key_sent.back() += sent[i].first;
  }
  ASSERT_EQ(key_sent.size(), std::size(kKeyCases)) << "keys sent, read one by one";
  std::string sent_list;
  for (std::size_t i = 0; i < key_sent.size(); ++i) {
    sent_list.append(i == 0 ? "" : ", ").append(kKeyCases[i].name).append(" ");
    sent_list += shown(key_sent[i]);
  }
  std::printf("%s sends: %s\n", emulator.name, sent_list.c_str());

  for (const KeyCase &key : kKeyCases) {
    SCOPED_TRACE(std::string(emulator.name) + ", " + key.name);
    ASSERT_TRUE(findings.begun(step)) << findings.text() << desktop.log();
    desktop.press_soon(key.keys);
    const auto end = findings.ended(step++);
    ASSERT_FALSE(end.empty()) << findings.text() << desktop.log();
    EXPECT_EQ(end.at("status"), "exit:0");
    EXPECT_EQ(shown(unhex(end.at("output"))), shown(expected_output(key.ends)));
    // Roughly: a run ends at a second's end, the first or the second, never before.
    const long seconds = key.ends == Ends::kThatSecond ? 1 : 2;
    EXPECT_GE(std::stol(end.at("ms")), seconds * 1000 - 100) << "how long the run took";
    EXPECT_LT(std::stol(end.at("ms")), seconds * 1000 + 700) << "how long the run took";
    EXPECT_EQ(end.at("before"), end.at("after")) << "the terminal's modes";
    EXPECT_EQ(shown(unhex(end.at("left"))), shown("")) << "left on the terminal";
  }

  // The burst typed 60 ms apart: one read a key, so the reads are the keys' bytes.
  SCOPED_TRACE(std::string(emulator.name) + ", the burst");
  ASSERT_TRUE(findings.begun(step)) << findings.text() << desktop.log();
  desktop.press_soon(burst_keys(60));
  std::vector<std::string> key_bytes;
  for (const auto &[bytes, at_ms] : reads_of(findings.ended(step++)))
    key_bytes.push_back(bytes);
  ASSERT_EQ(key_bytes.size(), std::size(kBurst)) << "the burst typed slowly, read by read";
  std::string all;
  for (const std::string &bytes : key_bytes) all += bytes;

  // The same at once: however many writes it comes in, the same bytes.
  ASSERT_TRUE(findings.begun(step)) << findings.text() << desktop.log();
  desktop.press_soon(burst_keys(0));
  const auto reads = reads_of(findings.ended(step++));
  std::string fast;
  for (const auto &[bytes, at_ms] : reads) fast += bytes;
  EXPECT_EQ(shown(fast), shown(all)) << "the burst typed at once";
  std::printf("%s: the burst of %zu keys (%zu bytes) came in %zu reads\n", emulator.name,
              std::size(kBurst), all.size(), reads.size());

  // On a count: the keys it took are gone, whole; the rest wait for the next program.
  ASSERT_TRUE(findings.begun(step)) << findings.text() << desktop.log();
  desktop.press_soon(burst_keys(0));
  const auto burst = findings.ended(step++);
  ASSERT_FALSE(burst.empty()) << findings.text() << desktop.log();
  std::string rest;
  for (std::size_t i = keys_taken(kBurstSeconds); i < key_bytes.size(); ++i)
    rest += key_bytes[i];
  EXPECT_EQ(burst.at("status"), "exit:0");
  EXPECT_EQ(shown(unhex(burst.at("output"))), shown("\r3 \r2 \r1 "));
  EXPECT_EQ(shown(unhex(burst.at("left"))), shown(rest)) << "what the next program reads";
  EXPECT_EQ(burst.at("before"), burst.at("after")) << "the terminal's modes";

  // Ctrl+C: the command ends by SIGINT, the modes as they were.
  SCOPED_TRACE(std::string(emulator.name) + ", Ctrl+C");
  ASSERT_TRUE(findings.begun(step)) << findings.text() << desktop.log();
  desktop.press_soon({"ctrl+c"});
  const auto interrupted = findings.ended(step++);
  ASSERT_FALSE(interrupted.empty()) << findings.text() << desktop.log();
  EXPECT_EQ(interrupted.at("status"), "signal:" + std::to_string(SIGINT));
  EXPECT_LT(std::stol(interrupted.at("ms")), 3000);
  EXPECT_EQ(interrupted.at("before"), interrupted.at("after")) << "the terminal's modes";
  EXPECT_TRUE(findings.done()) << findings.text() << desktop.log();
}

INSTANTIATE_TEST_SUITE_P(Emulators, InEmulator, testing::ValuesIn(all_emulators()),
                         [](const testing::TestParamInfo<Emulator> &info) {
                           return std::string(info.param.name);
                         });

// The Windows build in wine's console window (wineconsole), which is made as Windows
// makes its own: not wine run in a Unix terminal, where keys come as a terminal's bytes.
// Each case runs one batch file in a new window, which writes the command's output and
// status to files.
#ifndef TARROWEN_WINDOWS_EXE
#define TARROWEN_WINDOWS_EXE ""
#endif

// A path as wine's programs name it: the Unix root is drive Z.
std::string windows_path(std::string path) {
  for (char &c : path) c = c == '/' ? '\\' : c;
  return "Z:" + path;
}

struct WindowCase {
  const char *name;
  std::vector<std::string> keys;  // xdotool key's arguments, in the first second
  const char *input;              // standard input: "" the console's, "NUL" or "file"
  std::string output;             // of "tarrowen 3", by the manual
};

// Each key not meant to end the count is followed by q, which ends it in the second after
// its codes have been read: that shows it was read, and as what.
const WindowCase kWindowCases[] = {
    {"q", {"q"}, "", ""},
    {"PgDn", {"Next"}, "", "\r3 "},                        // 0xE0, then Q's 0x51
    {"F2, then q", {"F2", "q"}, "", "\r3 \r2 "},           // 0x00, 0x3C, then q
    {"e acute, then q", {"eacute", "q"}, "", "\r3 "},      // 0xE9, then q
    {"fullwidth q, then q", {"U0FF51", "q"}, "", "\r3 "},  // a question mark, then q
    {"q, input from a file", {"q"}, "file", ""},
    {"q, input from NUL", {"q"}, "NUL", ""},
};

TEST(WineConsoleWindow, KeysDoWhatTheManualSays) {
  const std::string exe = std::getenv("TARROWEN_WINDOWS_UNDER_TEST") != nullptr
                              ? std::getenv("TARROWEN_WINDOWS_UNDER_TEST")
                              : TARROWEN_WINDOWS_EXE;
  Desktop desktop;
  std::string why_not =
      exe.empty() ? "no Windows build was given (TARROWEN_WINDOWS_COMMAND)" : "";
  if (why_not.empty() && !desktop.start("wineconsole")) why_not = desktop.why_not();
  if (!why_not.empty()) {
    if (desktop::programs_required()) FAIL() << why_not;
    GTEST_SKIP() << why_not;
  }
  ASSERT_TRUE(desktop.add_keys({"eacute", "U0FF51"}));
  // A wine prefix of this desktop's own, so that no other wine on this machine shows the
  // window on another display.
  std::vector<std::string> environment = desktop.fresh_home({});
  environment.insert(environment.end(),
                     {"WINEPREFIX=" + desktop.folder() + "/wine", "WINEDEBUG=-all",
                      "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d"});
  // Its server kept running between the cases: one that ends a few seconds after the last
  // window closed can take the next window down with it.
  ASSERT_TRUE(desktop.wait_for_end(desktop.launch({"wineserver", "-p"}, environment), 20000))
      << desktop.log();
  ASSERT_TRUE(
      desktop.wait_for_end(desktop.launch({"wine", "cmd", "/c", "exit"}, environment), 120000))
      << desktop.log();
  const std::string folder = windows_path(desktop.folder());
  std::ofstream(desktop.folder() + "/file") << "q\r\nq\r\n";

  // run(BATCH, KEYS, SHOWN): the batch file in a new console window, KEYS typed in it once
  // it is shown, and once out.txt holds SHOWN when that is given; how long it ran after
  // the keys, or -1 when it did not end.
  auto run = [&](const std::string &batch, const std::vector<std::string> &keys,
                 const std::string &shown_first = "") -> long {
    std::ofstream(desktop.folder() + "/case.bat") << "@echo off\r\n" << batch;
    for (const char *file : {"/out.txt", "/status.txt", "/rest.txt"}) {
      (void)std::remove((desktop.folder() + file).c_str());
    }
    const pid_t window =
        desktop.launch({"wineconsole", "cmd", "/c", folder + "\\case.bat"}, environment);
    EXPECT_TRUE(desktop.focus_window_of_class("conhost.exe")) << desktop.log();
    if (!shown_first.empty()) {
      const long deadline = desktop::now_ms() + 20000;
      while (terminal::read_file(desktop.folder() + "/out.txt") != shown_first &&
             desktop::now_ms() < deadline) {
        usleep(20000);
      }
    }
    desktop.press_soon(keys, 300);
    const long pressed = desktop::now_ms();
    if (!desktop.wait_for_end(window, 20000)) return -1;
    return desktop::now_ms() - pressed;
  };
  const std::string command = windows_path(exe);
  // A batch file's lines: "tarrowen SECONDS" with standard input `input` and its output to
  // out.txt, then `then`.
  auto counting = [&](const char *seconds, const std::string &input, const std::string &then) {
    std::string batch = command;
    batch.append(" ").append(seconds).append(input).append(" > ").append(folder);
    return batch.append("\\out.txt\r\n").append(then);
  };
  std::string keep_status = "echo %ERRORLEVEL%> ";
  keep_status.append(folder).append("\\status.txt\r\n");
  for (const WindowCase &window_case : kWindowCases) {
    SCOPED_TRACE(std::string("wine's console window, ") + window_case.name);
    std::string input;
    if (std::strcmp(window_case.input, "NUL") == 0) input = " < NUL";
    if (std::strcmp(window_case.input, "file") == 0) input = " < " + folder + "\\file";
    ASSERT_GE(run(counting("3", input, keep_status), window_case.keys), 0) << desktop.log();
    EXPECT_EQ(shown(terminal::read_file(desktop.folder() + "/out.txt")),
              shown(window_case.output));
    EXPECT_EQ(terminal::read_file(desktop.folder() + "/status.txt"), "0\r\n");
  }

  {
    // Keys that no second read stay for the next program, here cmd's own prompt.
    SCOPED_TRACE("wine's console window, keys left for cmd");
    std::string keep_rest = "set /p rest=\r\necho %rest%> ";
    keep_rest.append(folder).append("\\rest.txt\r\n");
    ASSERT_GE(run(counting("1", "", keep_rest), {"a", "b", "c", "Return"}), 0) << desktop.log();
    EXPECT_EQ(shown(terminal::read_file(desktop.folder() + "/out.txt")), shown("\r1 "));
    EXPECT_EQ(terminal::read_file(desktop.folder() + "/rest.txt"), "bc\r\n");
  }
  {
    // Ctrl+C ends the command at once, and the batch and its window with it. Pressed once
    // the command shows its first count: pressed while wine still starts it (on a loaded
    // machine, a second or more after the window shows), the Ctrl+C lands on a process
    // that wine cannot yet give it to, which wine then ends at once ("wine client error"),
    // and the batch goes on without the command ever having counted.
    SCOPED_TRACE("wine's console window, Ctrl+C");
    const long ran = run(counting("5", "", keep_status), {"ctrl+c"}, "\r5 ");
    ASSERT_GE(ran, 0) << desktop.log();
    EXPECT_LT(ran, 3000);
    EXPECT_EQ(shown(terminal::read_file(desktop.folder() + "/out.txt")), shown("\r5 "));
    // cmd gets the Ctrl+C too, and mostly ends the batch before its next line. On a loaded
    // machine its own Ctrl+C may come after it has seen the command end and run that line
    // (1 run in 9 on two busy processors): then the line shows the command's status as wine
    // gives it for a Ctrl+C, 0 (Windows: 0xC000013A), and the window still closes.
    const std::string status = terminal::read_file(desktop.folder() + "/status.txt");
    EXPECT_TRUE(status.empty() || status == "0\r\n") << "the batch went on, with " << status;
  }
  // wine's own programs for this prefix (its server, its services) end with it.
  environment.emplace_back("WINESERVER=wineserver");
  desktop.wait_for_end(desktop.launch({"wineserver", "-k"}, environment), 10000);
}

}  // namespace
