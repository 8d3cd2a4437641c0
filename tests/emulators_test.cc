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
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "desktop.h"
#include "pty-harness.h"
#include "runtime/keys.h"
#include "runtime/terminal-keys.h"

namespace {

using desktop::Desktop;
using desktop::Findings;

// An emulator: how it is told to run a program (its command and the options before the
// program, which most take as words after -e, some as one string), the settings that turn
// off its own shortcuts on the keys sent, where it has any, the keys it keeps for its own
// shortcuts all the same (by their names in kCodeCases), which then send nothing, and the
// keys it sends as no terminal the manual names does, with the codes the command then
// reads from what it sends.
enum class Program { kWords, kOneString };
struct Emulator {
  const char *name;
  std::vector<std::string> command;  // the program on PATH first
  Program program;
  std::vector<std::pair<std::string, std::string>> settings;  // files in its fresh home
  std::vector<std::string> environment;
  std::vector<std::string> keeps = {};
  std::vector<std::pair<std::string, std::vector<int>>> sends = {};
  const char *needs = nullptr;  // the emulator's own program, when the command is another's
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
      // Shift with PgDn and PgUp scrolls back in most emulators.
      {"xterm", {"xterm", "-e"}, Program::kWords, {}, {}, {"Shift+PgDn"}},
      // urxvt's perl extensions bind keys of their own: none is loaded.
      {"urxvt",
       {"urxvt", "-e"},
       Program::kWords,
       {{".Xdefaults", "URxvt.perl-ext-common:\nURxvt.perl-ext:\nURxvt.iso14755: false\n"}},
       {},
       {"Shift+PgDn"}},
      // st has no Alt with PgDn: the key alone.
      {"st", {"stterm", "-e"}, Program::kWords, {}, {}, {}, {{"Alt+PgDn", {0xe0, 0x51}}}},
      {"kitty",
       {"kitty", "--config", "NONE", "-o", "clear_all_shortcuts=yes"},
       Program::kWords,
       {},
       {"LIBGL_ALWAYS_SOFTWARE=1"}},
      // alacritty's keypad Enter is a line feed.
      {"alacritty",
       {"alacritty", "-e"},
       Program::kWords,
       {},
       {"LIBGL_ALWAYS_SOFTWARE=1"},
       {"Shift+PgDn"},
       {{"keypad Enter", {0x0a}}}},
      // mlterm keeps Shift+F1 and Ctrl+F1 (which opens a window) for its own, and sends
      // nothing for the keypad's Del with Num Lock off.
      {"mlterm",
       {"mlterm", "-e"},
       Program::kWords,
       {},
       {},
       {"keypad Del", "Shift+PgDn", "Shift+F1", "Ctrl+F1"}},
      // VTE's, as GNOME's and Xfce's terminals are; F11 is full screen.
      {"sakura", {"sakura", "-x"}, Program::kOneString, {}, {}, {"F11", "Shift+PgDn"}},
      // F1 is Xfce's help, F10 its menu, Alt with a letter its menus' mnemonics: all off.
      {"xfce4_terminal",
       {"xfce4-terminal", "--disable-server", "-x"},
       Program::kWords,
       {{".config/xfce4/terminal/terminalrc",
         "[Configuration]\nShortcutsNoMenukey=TRUE\nShortcutsNoHelpkey=TRUE\n"
         "ShortcutsNoMnemonics=TRUE\nMiscMenubarDefault=FALSE\n"}},
       {},
       {"F11", "Shift+PgDn"}},
      // Shift with Up scrolls back a line in Qt's and KDE's terminals.
      {"qterminal",
       {"qterminal", "-e"},
       Program::kOneString,
       {},
       {},
       {"F11", "Shift+Up", "Shift+PgDn"}},
      // konsole keeps Shift+F1 (KDE's "what's this") and Ctrl+F1 for its own.
      {"konsole",
       {"konsole", "--nofork", "-e"},
       Program::kWords,
       {},
       {},
       {"F11", "Shift+Up", "Shift+PgDn", "Shift+F1", "Ctrl+F1"}},
      // F10 opens lxterminal's menu, Alt with a letter its mnemonics: both off.
      {"lxterminal",
       {"lxterminal", "-e"},
       Program::kOneString,
       {{".config/lxterminal/lxterminal.conf",
         "[general]\ndisablef10=true\ndisablealt=true\n"}},
       {},
       {"Shift+PgDn", "Ctrl+PgDn"}},  // the next tab
      // With no D-Bus of its own, as a second terminator would be; its own keys off: help,
      // full screen, the moves between terminals and tabs. Ctrl+F10 and Shift+F10 open its
      // menu.
      {"terminator",
       {"terminator", "-u", "-x"},
       Program::kWords,
       {{".config/terminator/config",
         "[keybindings]\n"
         "  help = \"\"\n  full_screen = \"\"\n  go_up = \"\"\n  go_down = \"\"\n"
         "  go_left = \"\"\n  go_right = \"\"\n  next_tab = \"\"\n  prev_tab = \"\"\n"}},
       {},
       {"Shift+PgDn", "Shift+F10", "Ctrl+F10"}},
      // gnome-terminal runs its windows in a server that D-Bus starts: a bus of its own, and
      // its settings from a file, its shortcuts, menu key and mnemonics off.
      {"gnome_terminal",
       {"dbus-run-session", "--", "gnome-terminal", "--wait", "--"},
       Program::kWords,
       {{".config/glib-2.0/settings/keyfile",
         "[org/gnome/terminal/legacy]\nmenu-accelerator-enabled=false\n"
         "mnemonics-enabled=false\nshortcuts-enabled=false\n"}},
       {"GSETTINGS_BACKEND=keyfile"},
       {"Shift+PgDn"},
       {},
       "gnome-terminal"},
  };
  return kAll;
}

// What the manual page says a key does when pressed in the first second of "tarrowen 2".
enum class Ends {
  kThatSecond,    // Q and q: at the end of that second, which shows no number
  kASecondLater,  // a key whose second code is Q's or q's: after one number
  kNever,         // any other: the count runs to its end
};

// The codes a key gives by the manual page, as the command reads the bytes the emulator
// sends for it: one list, or more where the manual says that terminals send it so
// differently that it reads otherwise (xterm's Alt+q as ñ, rxvt's Shift+F1 as F11).
using Codes = std::vector<std::vector<int>>;

struct KeyCase {
  const char *name;
  std::vector<std::string> keys;  // xdotool key's arguments, sent in one call
  Ends ends;
  Codes codes;
};

const KeyCase kKeyCases[] = {
    {"q", {"q"}, Ends::kThatSecond, {{'q'}}},
    {"Q", {"shift+q"}, Ends::kThatSecond, {{'Q'}}},
    {"PgDn", {"Next"}, Ends::kASecondLater, {{0xe0, 0x51}}},
    {"Alt+F10", {"alt+F10"}, Ends::kASecondLater, {{0x00, 0x71}}},
    {"F2", {"F2"}, Ends::kNever, {{0x00, 0x3c}}},
    {"Up", {"Up"}, Ends::kNever, {{0xe0, 0x48}}},
    {"Down", {"Down"}, Ends::kNever, {{0xe0, 0x50}}},
    {"Left", {"Left"}, Ends::kNever, {{0xe0, 0x4b}}},
    {"Right", {"Right"}, Ends::kNever, {{0xe0, 0x4d}}},
    {"Home", {"Home"}, Ends::kNever, {{0xe0, 0x47}}},
    {"Del", {"Delete"}, Ends::kNever, {{0xe0, 0x53}}},
    {"Alt+F2", {"alt+F2"}, Ends::kNever, {{0x00, 0x69}}},
    {"e acute", {"eacute"}, Ends::kNever, {{0xe9}}},
    {"Cyrillic zhe", {"Cyrillic_zhe"}, Ends::kNever, {{'?'}}},         // beyond Latin-1
    {"Escape then q", {"Escape", "q"}, Ends::kNever, {{0x00, 0x10}}},  // Alt+Q
    {"Alt+q", {"alt+q"}, Ends::kNever, {{0x00, 0x10}, {0xf1}}},        // or xterm's ñ
};

// Keys pressed and read raw only, each checked by its codes: the function keys, the
// cursor block's, the keypad's (Num Lock off), the modifiers with some of them, and the
// keys that give control characters.
struct CodeCase {
  const char *name;
  std::vector<std::string> keys;
  Codes codes;
};

const CodeCase kCodeCases[] = {
    {"F1", {"F1"}, {{0x00, 0x3b}}},
    {"F3", {"F3"}, {{0x00, 0x3d}}},
    {"F4", {"F4"}, {{0x00, 0x3e}}},
    {"F5", {"F5"}, {{0x00, 0x3f}}},
    {"F6", {"F6"}, {{0x00, 0x40}}},
    {"F7", {"F7"}, {{0x00, 0x41}}},
    {"F8", {"F8"}, {{0x00, 0x42}}},
    {"F9", {"F9"}, {{0x00, 0x43}}},
    {"F10", {"F10"}, {{0x00, 0x44}}},
    {"F11", {"F11"}, {{0x00, 0x85}}},
    {"F12", {"F12"}, {{0x00, 0x86}}},
    {"Ins", {"Insert"}, {{0xe0, 0x52}}},
    {"End", {"End"}, {{0xe0, 0x4f}}},
    {"PgUp", {"Prior"}, {{0xe0, 0x49}}},
    // A terminal sends the keypad's cursor keys as the grey ones: no byte tells them apart.
    {"keypad Home", {"KP_Home"}, {{0xe0, 0x47}}},
    {"keypad Up", {"KP_Up"}, {{0xe0, 0x48}}},
    {"keypad PgDn", {"KP_Next"}, {{0xe0, 0x51}}},
    {"keypad Del", {"KP_Delete"}, {{0xe0, 0x53}}},
    {"keypad Enter", {"KP_Enter"}, {{0x0d}}},
    {"Shift+Up", {"shift+Up"}, {{0xe0, 0x48}}},
    {"Ctrl+Up", {"ctrl+Up"}, {{0xe0, 0x8d}}},
    {"Alt+Up", {"alt+Up"}, {{0xe0, 0x98}}},
    {"Shift+PgDn", {"shift+Next"}, {{0xe0, 0x51}}},
    {"Ctrl+PgDn", {"ctrl+Next"}, {{0xe0, 0x76}}},
    {"Alt+PgDn", {"alt+Next"}, {{0xe0, 0xa1}}},
    {"Shift+F1", {"shift+F1"}, {{0x00, 0x54}, {0x00, 0x85}}},  // rxvt: F11's bytes
    {"Ctrl+F1", {"ctrl+F1"}, {{0x00, 0x5e}}},
    {"Alt+F1", {"alt+F1"}, {{0x00, 0x68}}},
    {"Shift+F5", {"shift+F5"}, {{0x00, 0x58}}},
    {"Ctrl+F5", {"ctrl+F5"}, {{0x00, 0x62}}},
    {"Alt+F5", {"alt+F5"}, {{0x00, 0x6c}}},
    {"Shift+F10", {"shift+F10"}, {{0x00, 0x5d}}},
    {"Ctrl+F10", {"ctrl+F10"}, {{0x00, 0x67}}},
    {"Tab", {"Tab"}, {{0x09}}},
    {"Backspace", {"BackSpace"}, {{0x7f}, {0x08}}},
    {"Return", {"Return"}, {{0x0d}}},
    {"Escape", {"Escape"}, {{0x1b}}},
    // ESC "[" waits for the rest of a sequence, however late: no code yet; xterm's and
    // mlterm's Alt sets the eighth bit instead, Û (0xDB).
    {"Alt+[", {"alt+bracketleft"}, {{}, {0xdb}}},
};

// Keys held down, on "tarrowen 5" from 1.3 s for 2 s, the X server repeating them 30 times
// a second: the keys that end only at the next byte, whose repeats each come within the
// wait for the one before.
struct HeldCase {
  const char *name;  // its name in kCodeCases, whose bytes are one repeat's
  const char *keys;  // as xdotool keydown names them
};
const HeldCase kHeldCases[] = {{"Escape", "Escape"}, {"Alt+[", "alt+bracketleft"}};

// The codes the command reads from `bytes`, all of them, as if nothing came after.
std::vector<int> codes_read_from(const std::string &bytes) {
  struct Source {
    const std::string &bytes;
    std::size_t taken = 0;
  } source{bytes};
  const runtime::TerminalBytes terminal = {
      [](void *context) -> int {
        auto &s = *static_cast<Source *>(context);
        return s.taken < s.bytes.size() ? static_cast<unsigned char>(s.bytes[s.taken++]) : -1;
      },
      [](int milliseconds, int *waited_ms, void *) -> std::size_t {
        *waited_ms = milliseconds;  // nothing more comes
        return 0;
      },
      &source};
  runtime::TerminalReader reader;
  std::vector<int> codes;
  for (int take = 0; take < 1000; ++take) {
    const std::size_t waiting = bytes.size() - source.taken;
    if (waiting == 0 && !reader.holds_a_key_to_give()) break;
    runtime::CodeQueue queue;
    reader.take(waiting, terminal, queue);
    while (!queue.empty()) codes.push_back(queue.take());
  }
  return codes;
}

std::string codes_shown(const std::vector<int> &codes) {
  std::string text;
  for (const int code : codes) {
    char part[8];
    (void)std::snprintf(part, sizeof part, "%s%02X", text.empty() ? "" : " ", code);
    text += part;
  }
  return "[" + text + "]";
}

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
  if (!desktop.start(emulator.needs != nullptr ? emulator.needs : emulator.command.front())) {
    if (desktop::programs_required()) FAIL() << desktop.why_not();
    GTEST_SKIP() << desktop.why_not();
  }
  ASSERT_TRUE(desktop.add_keys({"eacute", "udiaeresis", "Cyrillic_zhe"}));
  ASSERT_TRUE(desktop.repeat_keys(200, 30)) << "xset";
  // The plan: every key read raw, for its bytes and codes; each key case on "tarrowen 2";
  // the burst read slowly, key by key, for its keys' bytes, then at once, for how many
  // writes it comes in; the burst on a count; Ctrl+C; keys held down.
  std::vector<std::string> steps = {"read"};
  for (std::size_t i = 0; i < std::size(kKeyCases); ++i) steps.emplace_back("count=2");
  steps.emplace_back("read");
  steps.emplace_back("read");
  steps.emplace_back("count=" + std::to_string(kBurstSeconds));
  steps.emplace_back("count=5");
  for (std::size_t i = 0; i < std::size(kHeldCases); ++i) steps.emplace_back("count=5");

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
  // one (a key that its own shortcut took would pass for one that does not end the count),
  // and the command reads each as the manual says, from the bytes it sent. A read belongs
  // to the last key pressed before it came.
  struct Pressed {
    const char *name;
    long at_ms;
    const Codes *codes;
    std::string bytes;
  };
  std::vector<Pressed> pressed;
  std::size_t step = 0;
  ASSERT_TRUE(findings.begun(step)) << findings.text() << desktop.log();
  for (const KeyCase &key : kKeyCases) {
    pressed.push_back({key.name, desktop.press_soon(key.keys, 250), &key.codes, ""});
  }
  std::string kept_list;
  std::deque<Codes> its_codes;  // where its keys' codes are kept while `pressed` points at them
  for (const CodeCase &key : kCodeCases) {
    if (std::find(emulator.keeps.begin(), emulator.keeps.end(), key.name) !=
        emulator.keeps.end()) {
      kept_list.append(kept_list.empty() ? "" : ", ").append(key.name);
      continue;
    }
    const Codes *codes = &key.codes;
    for (const auto &[name, its_own] : emulator.sends) {
      if (name == key.name) codes = &its_codes.emplace_back(Codes{its_own});
    }
    pressed.push_back({key.name, desktop.press_soon(key.keys, 250), codes, ""});
  }
  const auto raw = findings.ended(step++, 40000);
  ASSERT_FALSE(raw.empty()) << findings.text() << desktop.log();
  const long began = std::stol(raw.at("began"));
  for (const auto &[bytes, at_ms] : reads_of(raw)) {
    std::size_t key = 0;
    while (key + 1 < pressed.size() && pressed[key + 1].at_ms <= began + at_ms) ++key;
    pressed[key].bytes += bytes;
  }
  std::string sent_list;
  for (const Pressed &key : pressed) {
    sent_list.append(sent_list.empty() ? "" : ", ").append(key.name).append(" ");
    sent_list += shown(key.bytes);
    const std::vector<int> codes = codes_read_from(key.bytes);
    if (key.bytes.empty()) {
      ADD_FAILURE() << emulator.name << " sent nothing for " << key.name;
      continue;
    }
    std::string expected;
    for (const std::vector<int> &one : *key.codes) expected += codes_shown(one) + " ";
    EXPECT_NE(std::find(key.codes->begin(), key.codes->end(), codes), key.codes->end())
        << emulator.name << ", " << key.name << ": sent " << shown(key.bytes)
        << ", which the command reads as " << codes_shown(codes) << ", not " << expected;
  }
  std::printf("%s sends: %s%s%s\n", emulator.name, sent_list.c_str(),
              kept_list.empty() ? "" : "; keeps for itself: ", kept_list.c_str());
  auto bytes_of = [&pressed](const char *name) {
    for (const Pressed &key : pressed) {
      if (std::strcmp(key.name, name) == 0) return key.bytes;
    }
    return std::string();
  };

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

  // Keys held down: every update on time, late by the wait for a key's rest at most, and
  // what is left on the terminal whole repeats of the key, never the half of one.
  for (const HeldCase &held : kHeldCases) {
    SCOPED_TRACE(std::string(emulator.name) + ", " + held.name + " held down");
    const std::string repeat = bytes_of(held.name);
    ASSERT_TRUE(findings.begun(step)) << findings.text() << desktop.log();
    const long begun = desktop::now_ms();
    usleep(static_cast<useconds_t>(std::max(0L, begun + 1300 - desktop::now_ms()) * 1000));
    desktop.hold(held.keys, 2000);
    const auto end = findings.ended(step++);
    ASSERT_FALSE(end.empty()) << findings.text() << desktop.log();
    EXPECT_EQ(end.at("status"), "exit:0");
    EXPECT_EQ(shown(unhex(end.at("output"))), shown("\r5 \r4 \r3 \r2 \r1 "));
    const std::vector<std::string> updates = split(end.at("updates"), ',');
    EXPECT_EQ(updates.size(), 5u) << end.at("updates");
    for (std::size_t k = 0; k < updates.size(); ++k) {
      const long due = 1000 * static_cast<long>(k + 1);
      EXPECT_GT(std::stol(updates[k]), due - 100) << "update " << k + 1;
      EXPECT_LT(std::stol(updates[k]), due + 75 + 300) << "update " << k + 1;
    }
    // What the next program reads begins at a repeat, never inside one (the last may be
    // the key alone, as the X server sends it when its modifier goes up first).
    const std::string left = unhex(end.at("left"));
    EXPECT_TRUE(left.empty() || left.rfind(repeat, 0) == 0)
        << "left on the terminal: " << shown(left) << ", each repeat " << shown(repeat);
    EXPECT_EQ(end.at("before"), end.at("after")) << "the terminal's modes";
  }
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
    pid_t window = 0;
    for (int attempt = 1;; ++attempt) {
      for (const char *file : {"/out.txt", "/status.txt", "/rest.txt"}) {
        (void)std::remove((desktop.folder() + file).c_str());
      }
      window = desktop.launch({"wineconsole", "cmd", "/c", folder + "\\case.bat"}, environment);
      if (desktop.focus_window_of_class("conhost.exe")) break;
      // On a busy machine wine at times ends a new console before it shows, or before its
      // cmd has run a line of the batch ("ShellExecuteEx failed: Internal error", or no
      // word at all). cmd makes out.txt, the command's redirection, before it starts the
      // command, so with no out.txt the command never ran and there is nothing of it to
      // judge: that window is opened again. A window that ran the batch unseen fails.
      const bool ended = desktop.wait_for_end(window, 20000);
      const bool never_ran =
          ended && access((desktop.folder() + "/out.txt").c_str(), F_OK) != 0;
      if (!never_ran || attempt == 3) {
        ADD_FAILURE() << "no console window (attempt " << attempt << ")\n" << desktop.log();
        if (ended) return 0;  // failed: no window is left to type into
        break;
      }
      (void)std::fprintf(stderr, "wine ended console window %d before it ran the batch\n",
                         attempt);
    }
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
