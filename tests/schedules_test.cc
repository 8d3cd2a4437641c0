// Random schedules for one run of the command each, on a fresh terminal, as the foreground
// job of a small job-control shell: keys of many kinds (whole, in pieces, several in one
// write, some typed before the start), stops and continues quick and slow (sent straight,
// typed as Ctrl+Z, or as a shell does them: taking the terminal, giving it back with or
// without a continue), SIGWINCH, an ending signal, and standard output to the terminal, a
// pipe, a pipe that is full at first, a pipe closed midway, a full non-blocking one, or one
// that a poll says has no room though every update fits (a one-page pipe, a socket with the
// smallest send buffer), read only after the end.
//
// A model written from the rules of the README and the manual page predicts what the run
// shows, byte for byte, how it ends and when (stopped time counted), which whole keys it
// leaves on the terminal, and that the terminal has the modes it had whenever the command
// is stopped or gone. Events that land within a few tens of milliseconds of a second's end
// are allowed either way.
//
// TARROWEN_SCHEDULES schedules run in each of the kShards cases, from the seed that
// TARROWEN_FIRST_SEED gives (1 unless set); TARROWEN_SCHEDULE_SEED runs that one schedule
// alone. A failing schedule prints its seed and its events.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "checks.h"
#include "pty-harness.h"

namespace {

using terminal::counting_modes;
using terminal::Job;
using terminal::Options;
using terminal::Output;
using terminal::same_modes;
using terminal::Session;
using terminal::tarrowen;

// A key as the manual page's KEYS gives it: its bytes, and the codes that a second's read
// takes one at a time. A key that can still go on when its bytes end (Escape alone, a
// Latin-1 byte that could begin a UTF-8 character) is cut short after a wait of its own,
// which comes out of the next second's sleep, as the wait for a key's pieces does.
struct Key {
  const char *name;
  std::string bytes;
  std::vector<int> codes;
  bool cut_short = false;  // taken only after the wait for more
  bool printable = false;  // echoed as itself: may be typed before the start
};

const std::vector<Key> &keys() {
  static const std::vector<Key> table = {
      {"a", "a", {'a'}, false, true},
      {"x", "x", {'x'}, false, true},
      {"Q", "Q", {'Q'}, false, true},
      {"q", "q", {'q'}, false, true},
      {"e_acute", "\xc3\xa9", {0xe9}, false, true},
      {"euro", "\xe2\x82\xac", {'?'}, false, true},
      {"up", "\x1b[A", {0xe0, 0x48}},
      {"up_ss3", "\x1bOA", {0xe0, 0x48}},
      {"up_8bit",
       "\x9b"
       "A",
       {0xe0, 0x48}},
      {"home", "\x1b[H", {0xe0, 0x47}},
      {"page_up", "\x1b[5~", {0xe0, 0x49}},
      {"page_down", "\x1b[6~", {0xe0, 0x51}},  // its second code is Q's
      {"delete", "\x1b[3~", {0xe0, 0x53}},
      {"f2", "\x1bOQ", {0x00, 0x3c}},
      {"f2_8bit", "\x8fQ", {0x00, 0x3c}},
      {"ctrl_f2", "\x1b[1;5Q", {0x00, 0x5f}},
      {"alt_f10", "\x1b[21;3~", {0x00, 0x71}},  // its second code is q's
      {"alt_q", "\x1bq", {0x00, 0x10}},
      // Keyboard protocols left on, and a reply to a mode query that nobody read.
      {"kitty_q", "\x1b[113u", {'q'}},
      {"kitty_alt_q", "\x1b[113;3u", {0x00, 0x10}},
      {"other_keys_shift_q", "\x1b[27;2;81~", {'Q'}},
      {"mode_reply", "\x1b[?2026;2$y", {0x00, 0x00}},
      {"shift_home_rxvt", "\x1b[7$", {0xe0, 0x47}},
      {"mouse_sgr_outside", "\x1b[<35;-50;-100m", {0x00, 0x00}},
      {"ctrl_up", "\x1b[1;5A", {0xe0, 0x8d}},
      {"alt_up", "\x1b\x1b[A", {0xe0, 0x98}},
      {"long_sequence", "\x1b[" + std::string(60, '1') + "~", {0x00, 0x00}},
      {"escape", "\x1b", {0x1b}, true},
      {"latin1_e_acute", "\xe9", {0xe9}, true},
  };
  return table;
}

constexpr long kKeyPieceWaitMs = 75;  // what a key cut short waits for more

#if defined(TARROWEN_GENERIC_POSIX)
constexpr bool kSigstopTimeCounts = false;
#else
constexpr bool kSigstopTimeCounts = true;
#endif

enum class Kind {
  kKeys,         // one key whole or in pieces, or several in one write
  kStop,         // a slow stop: typed Ctrl+Z, SIGTSTP or SIGSTOP; then fg, or bg and front
  kQuickPair,    // SIGTSTP and SIGCONT microseconds apart
  kQuickTriple,  // SIGCONT, SIGTSTP, SIGCONT microseconds apart
  kWinch,        // the window changed size
  kEnding,       // an ending signal: typed Ctrl+C, SIGTERM or SIGHUP
  kClosePipe,    // the reader of standard output goes away
  kDrainPipe,    // the full pipe starts being read
};

// A slow stop's first step: the stop itself, or a stop, a continue and a stop microseconds
// apart (a supervisor's pause, resume, pause), which must end stopped.
enum class StopBy { kTypedCtrlZ, kSigtstp, kSigstop, kQuickStopContinueStop };

const char *stop_name(StopBy by) {
  switch (by) {
    case StopBy::kTypedCtrlZ:
      return "Ctrl+Z";
    case StopBy::kSigtstp:
      return "SIGTSTP";
    case StopBy::kSigstop:
      return "SIGSTOP";
    case StopBy::kQuickStopContinueStop:
      return "SIGTSTP SIGCONT SIGTSTP";
  }
  return "";
}

struct Event {
  Kind kind = Kind::kKeys;
  // When each step is due after the start, planned; after the run, when it was done.
  // Keys: each piece. A slow stop: the stop, the continue, and with bg the front.
  std::vector<long> at;
  std::vector<int> key_list;        // kKeys: the keys, in order
  std::vector<std::string> pieces;  // kKeys: the bytes of each write
  StopBy stop_by = StopBy::kSigtstp;
  bool via_bg = false;     // kStop: continued behind ("bg"), given the front later
  int signal = 0;          // kEnding
  bool straddles = false;  // kKeys in pieces: placed so that a second ends between them
  bool dropped = false;
};

Event event(Kind kind, long at) {
  Event e;
  e.kind = kind;
  e.at = {at};
  return e;
}

struct Schedule {
  unsigned seed = 0;
  int seconds = 2;
  Output output = Output::kTerminal;
  std::vector<int> before_start;  // keys typed before the start
  std::vector<Event> events;
};

std::string output_name(Output output) {
  switch (output) {
    case Output::kTerminal:
      return "terminal";
    case Output::kPipe:
      return "pipe";
    case Output::kFullPipe:
      return "full pipe, read later";
    case Output::kFullNonBlockingPipe:
      return "full non-blocking pipe";
    case Output::kOnePagePipe:
      return "one-page pipe, read after the end";
    case Output::kSmallSocket:
      return "socket with the smallest buffer, read after the end";
    default:
      return "other";
  }
}

std::string describe(const Schedule &s) {
  std::string text = "seed " + std::to_string(s.seed) + ": " + std::to_string(s.seconds) +
                     " s, output to the " + output_name(s.output) + "\n";
  if (!s.before_start.empty()) {
    text += "  typed before the start:";
    for (int k : s.before_start) text += std::string(" ") + keys()[k].name;
    text += "\n";
  }
  for (const Event &e : s.events) {
    if (e.dropped) continue;
    text += "  at";
    for (long at : e.at) {
      text += ' ';
      text += std::to_string(at);
    }
    text += " ms: ";
    switch (e.kind) {
      case Kind::kKeys:
        for (int k : e.key_list) text += std::string(keys()[k].name) + " ";
        if (e.pieces.size() > 1) text += "in " + std::to_string(e.pieces.size()) + " pieces";
        if (e.key_list.size() > 1) text += "in one write";
        break;
      case Kind::kStop:
        text += stop_name(e.stop_by);
        text += e.via_bg ? ", bg, front" : ", fg";
        break;
      case Kind::kQuickPair:
        text += "SIGTSTP SIGCONT";
        break;
      case Kind::kQuickTriple:
        text += "SIGCONT SIGTSTP SIGCONT";
        break;
      case Kind::kWinch:
        text += "SIGWINCH";
        break;
      case Kind::kEnding:
        text += e.signal == SIGINT ? "Ctrl+C" : e.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        break;
      case Kind::kClosePipe:
        text += "the pipe's reader closes it";
        break;
      case Kind::kDrainPipe:
        text += "the pipe is read from now on";
        break;
    }
    text += "\n";
  }
  return text;
}

// What the README's and the manual page's rules say the run does.
struct Prediction {
  std::string bytes;  // everything the terminal and the pipe show
  int signal = 0;     // the ending signal, or 0 for exit status 0
  long end_ms = 0;
  std::string left;                    // the keys left on the terminal, whole
  std::vector<long> ticks;             // when each second ended
  bool keys_echoed_meanwhile = false;  // a key typed while it could not be the command's
  bool cut_short_overtaken = false;    // a key that could go on, with another after it
  int flushed = 0;                     // keys thrown away by the terminal
};

// A typed key as the model sees it.
struct TypedKey {
  int key;
  long arrives;   // its first byte
  long complete;  // its last byte
};

Prediction predict(const Schedule &s) {
  Prediction p;
  for (int k : s.before_start) p.bytes += keys()[k].bytes;  // echoed: not the command's yet

  std::vector<TypedKey> typed;
  for (int k : s.before_start) typed.push_back({k, 0, 0});
  // Stopped from..to by a stop whose time does not count in a second; by SIGSTOP on Linux,
  // whose time counts (nothing there tells the sleep it was stopped), so that a second that
  // ends meanwhile ends as it is continued; not in front from..to (stopped and taken, or
  // behind after bg).
  std::vector<std::pair<long, long>> stopped, frozen, behind;
  long ending_at = -1;
  int ending = 0;
  long closed_at = -1, drained_at = -1;
  // A typed Ctrl+Z or Ctrl+C: the terminal throws away what waits to be read (unless
  // "stty noflsh"), so the keys typed before it and not yet taken are gone.
  std::vector<long> flushes;
  for (const Event &e : s.events) {
    if (e.dropped) continue;
    switch (e.kind) {
      case Kind::kKeys:
        if (e.key_list.size() == 1) {
          typed.push_back({e.key_list[0], e.at.front(), e.at.back()});
        } else {
          for (int k : e.key_list) typed.push_back({k, e.at[0], e.at[0]});
        }
        break;
      case Kind::kStop:
        (e.stop_by == StopBy::kSigstop && kSigstopTimeCounts ? frozen : stopped)
            .push_back({e.at[0], e.at[1]});
        if (e.stop_by == StopBy::kTypedCtrlZ) flushes.push_back(e.at[0]);
        behind.push_back({e.at[0], e.via_bg ? e.at[2] : e.at[1]});
        break;
      case Kind::kEnding:
        if (ending_at < 0) ending_at = e.at[0], ending = e.signal;
        if (e.signal == SIGINT) flushes.push_back(e.at[0]);
        break;
      case Kind::kClosePipe:
        closed_at = e.at[0];
        break;
      case Kind::kDrainPipe:
        drained_at = e.at[0];
        break;
      default:
        break;
    }
  }
  std::stable_sort(typed.begin(), typed.end(),
                   [](const TypedKey &a, const TypedKey &b) { return a.arrives < b.arrives; });
  auto inside = [](const std::vector<std::pair<long, long>> &spans, long t) {
    for (const auto &[from, to] : spans) {
      if (t >= from && t < to) return true;
    }
    return false;
  };
  // A sleep of `ms` that begins at `from`: stopped time does not count.
  auto sleep_ends = [&](long from, long ms) {
    long t = from;
    std::vector<std::pair<long, long>> spans = stopped;
    std::sort(spans.begin(), spans.end());
    for (const auto &[stop, cont] : spans) {
      if (cont <= t) continue;
      if (stop >= t + ms) break;
      if (stop > t) ms -= stop - t;
      t = std::max(t, cont);
    }
    t += ms;
    for (const auto &[stop, cont] : frozen) {
      if (t >= stop && t < cont) t = cont;
    }
    return t;
  };
  for (const TypedKey &k : typed) {
    if (k.arrives > 0 && (inside(behind, k.arrives) || inside(behind, k.complete))) {
      p.keys_echoed_meanwhile = true;
    }
  }

  // Whether a key still waiting at `t` was thrown away before then.
  auto flushed = [&](const TypedKey &k, long t) {
    for (long f : flushes) {
      if (k.arrives < f && f < t) return true;
    }
    return false;
  };
  std::vector<int> held;
  std::size_t next_key = 0;
  long sleep_from = 0;
  long waited = 0;  // for the rest of a key: the next sleep is that much shorter
  bool written_once = false;
  p.end_ms = -1;
  for (int tick = 0; tick < s.seconds; ++tick) {
    long t = sleep_ends(sleep_from, 1000 - waited);
    waited = 0;
    if (ending_at >= 0 && ending_at < t) {
      p.signal = ending;
      p.end_ms = ending_at;
      break;
    }
    p.ticks.push_back(t);
    int code = -1;
    while (next_key < typed.size() && typed[next_key].arrives < t &&
           flushed(typed[next_key], t)) {
      ++next_key;  // gone: neither read nor left
      ++p.flushed;
    }
    if (!held.empty()) {
      code = held.front();
      held.erase(held.begin());
    } else if (!inside(behind, t) && next_key < typed.size() && typed[next_key].arrives < t) {
      const TypedKey &k = typed[next_key++];
      const Key &key = keys()[k.key];
      if (key.cut_short) {
        if (next_key < typed.size() && typed[next_key].arrives < t + kKeyPieceWaitMs) {
          p.cut_short_overtaken = true;
        }
        t += kKeyPieceWaitMs;
        waited = kKeyPieceWaitMs;
      } else if (k.complete > t) {
        waited = k.complete - t;
        t = k.complete;  // the rest of its pieces is waited for
      }
      held.assign(key.codes.begin(), key.codes.end());
      code = held.front();
      held.erase(held.begin());
    }
    if (code == 'Q' || code == 'q') {
      p.end_ms = t;
      break;
    }
    // The first write to the full pipe waits until it is read; an ending signal meanwhile
    // ends the run with nothing written.
    if (s.output == Output::kFullPipe && !written_once && drained_at > t) {
      if (ending_at >= 0 && ending_at < drained_at) {
        p.signal = ending;
        p.end_ms = ending_at;
        break;
      }
      t = drained_at;
    }
    written_once = true;
    const bool goes_out =
        s.output != Output::kFullNonBlockingPipe && !(closed_at >= 0 && closed_at < t);
    if (goes_out) {
      p.bytes += '\r';
      p.bytes += std::to_string(s.seconds - tick);
      p.bytes += ' ';
    }
    sleep_from = t;
    p.end_ms = t;
  }
  if (ending_at >= 0 && p.signal == 0 && p.end_ms >= 0 && ending_at < p.end_ms) {
    p.signal = ending;
    p.end_ms = ending_at;
  }
  for (std::size_t k = next_key; k < typed.size(); ++k) {
    if (!flushed(typed[k], p.end_ms + 1)) p.left += keys()[typed[k].key].bytes;
  }
  return p;
}

// Every moment of an event, in one list; not those of a key placed to straddle a second's
// end, which must be seen on the side it was placed.
std::vector<long *> moments(Schedule &s) {
  std::vector<long *> all;
  for (Event &e : s.events) {
    if (e.dropped || e.straddles) continue;
    for (long &at : e.at) all.push_back(&at);
  }
  return all;
}

long distance_to_a_tick(long at, const std::vector<long> &ticks) {
  long nearest = 1000000;
  for (long tick : ticks) nearest = std::min(nearest, std::labs(at - tick));
  return nearest;
}

Schedule make_schedule(unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](long from, long to) {
    return std::uniform_int_distribution<long>(from, to)(random);
  };
  auto chance = [&](int percent) { return pick(1, 100) <= percent; };

  Schedule s;
  s.seed = seed;
  s.seconds = static_cast<int>(pick(2, 5));
  const long output = pick(1, 100);
  s.output = output <= 50   ? Output::kTerminal
             : output <= 65 ? Output::kPipe
             : output <= 71 ? Output::kOnePagePipe
             : output <= 77 ? Output::kSmallSocket
             : output <= 90 ? Output::kFullPipe
                            : Output::kFullNonBlockingPipe;
  const long key_count = static_cast<long>(keys().size());
  if (chance(25)) {
    for (long n = pick(1, 3); n > 0; --n) {
      int k;
      do k = static_cast<int>(pick(0, key_count - 1));
      while (!keys()[k].printable);
      s.before_start.push_back(k);
    }
  }
  if (s.output == Output::kPipe && chance(50)) {
    s.events.push_back(event(Kind::kClosePipe, pick(300, s.seconds * 1000 - 300)));
  }
  if (s.output == Output::kFullPipe) {
    // Never near the first second's end, whose write it frees: it is never left out.
    s.events.push_back(event(Kind::kDrainPipe, pick(1250, 1000 + s.seconds * 700)));
  }
  for (long t = pick(150, 500); t < s.seconds * 1000 + 1500; t += pick(120, 700)) {
    const long what = pick(1, 100);
    Event e = event(Kind::kKeys, t);
    if (what <= 55) {
      const long how = pick(1, 100);
      if (how <= 15) {
        // Several whole keys in one write: none that could go on.
        for (long n = pick(2, 4); n > 0; --n) {
          int k;
          do k = static_cast<int>(pick(0, key_count - 1));
          while (keys()[k].cut_short);
          e.key_list.push_back(k);
        }
        std::string bytes;
        for (int k : e.key_list) bytes += keys()[k].bytes;
        e.pieces = {bytes};
      } else {
        const int k = static_cast<int>(pick(0, key_count - 1));
        e.key_list = {k};
        const std::string &bytes = keys()[k].bytes;
        if (how <= 55 && bytes.size() >= 2 && !keys()[k].cut_short) {
          // In two or three pieces, milliseconds apart.
          const std::size_t parts = bytes.size() >= 3 && chance(50) ? 3 : 2;
          std::vector<std::size_t> cuts;
          while (cuts.size() < parts - 1) {
            const auto cut =
                static_cast<std::size_t>(pick(1, static_cast<long>(bytes.size()) - 1));
            if (std::find(cuts.begin(), cuts.end(), cut) == cuts.end()) cuts.push_back(cut);
          }
          std::sort(cuts.begin(), cuts.end());
          std::size_t from = 0;
          for (std::size_t cut : cuts) {
            e.pieces.push_back(bytes.substr(from, cut - from));
            e.at.push_back(e.at.back() + pick(3, 40));
            from = cut;
          }
          e.pieces.push_back(bytes.substr(from));
        } else {
          e.pieces = {bytes};
        }
      }
      t = e.at.back();
    } else if (what <= 70 && s.output != Output::kFullPipe) {
      e.kind = Kind::kStop;
      const long by = pick(1, 4);
      e.stop_by = by == 1   ? StopBy::kTypedCtrlZ
                  : by == 2 ? StopBy::kSigtstp
                  : by == 3 ? StopBy::kSigstop
                            : StopBy::kQuickStopContinueStop;
      e.via_bg = chance(40);
      e.at.push_back(t + pick(60, 700));
      if (e.via_bg) e.at.push_back(e.at.back() + pick(150, 700));
      t = e.at.back() + 250;  // then its modes are looked at
    } else if (what <= 78) {
      e.kind = chance(50) ? Kind::kQuickPair : Kind::kQuickTriple;
    } else if (what <= 86) {
      e.kind = Kind::kWinch;
    } else if (what <= 90) {
      e.kind = Kind::kEnding;
      const long sig = pick(1, 3);
      e.signal = sig == 1 ? SIGINT : sig == 2 ? SIGTERM : SIGHUP;
    } else {
      continue;
    }
    s.events.push_back(e);
  }
  std::stable_sort(s.events.begin(), s.events.end(),
                   [](const Event &a, const Event &b) { return a.at[0] < b.at[0]; });

  // Leave out what the rules cannot judge or what could not happen so: anything near a
  // second's end, keys typed while the command cannot have the terminal, a key that could
  // still go on with another key after it, anything after the end, a stop while a write
  // may wait on the full pipe, and events in the moments a slow stop takes.
  auto leave_out = [&s] {
    for (int round = 0; round < 20; ++round) {
      const Prediction p = predict(s);
      bool changed = false;
      std::vector<std::pair<long, long>> busy;  // a slow stop, to a while after its continue
      for (const Event &e : s.events) {
        if (!e.dropped && e.kind == Kind::kStop)
          busy.push_back({e.at.front() - 80, e.at.back() + 260});
      }
      long drain = -1;
      for (const Event &e : s.events) {
        if (!e.dropped && e.kind == Kind::kDrainPipe) drain = e.at[0];
      }
      // Ticks shift with the keys taken and stops made, so one fault is mended at a time.
      for (Event &e : s.events) {
        if (e.dropped || e.kind == Kind::kDrainPipe) continue;
        bool drop = false;
        for (long at : e.at) {
          // A key's later pieces may come after a second's end: it waits for them. Its first
          // byte may come a little closer, so that its pieces straddle one.
          const bool later_piece = e.kind == Kind::kKeys && at != e.at.front();
          const long margin = e.straddles ? 5 : e.kind == Kind::kKeys ? 50 : 100;
          if (!later_piece && distance_to_a_tick(at, p.ticks) < margin) drop = true;
          // Nothing after the end, but for the signal that makes it.
          const bool ends_it =
              e.kind == Kind::kEnding && p.signal == e.signal && at == p.end_ms;
          if (p.end_ms >= 0 && at > p.end_ms - 120 && !ends_it) drop = true;
        }
        if (e.kind != Kind::kStop) {
          for (const auto &[from, to] : busy) {
            if (e.at.back() >= from && e.at.front() <= to) drop = true;
          }
        }
        // Its modes are looked at 150 ms after it is in front again.
        if (e.kind == Kind::kStop && p.end_ms >= 0 && e.at.back() + 300 > p.end_ms) drop = true;
        if (e.kind == Kind::kStop || e.kind == Kind::kQuickPair ||
            e.kind == Kind::kQuickTriple) {
          if (drain >= 0 && e.at.front() < drain + 200) drop = true;
        }
        if (e.kind == Kind::kClosePipe && p.end_ms >= 0 && e.at[0] > p.end_ms) drop = true;
        if (drop) {
          e.dropped = true;
          changed = true;
          break;
        }
      }
      if (!changed && (p.keys_echoed_meanwhile || p.cut_short_overtaken)) {
        // The latest key that could go on, or the last key, goes.
        for (auto e = s.events.rbegin(); e != s.events.rend(); ++e) {
          if (!e->dropped && e->kind == Kind::kKeys) {
            e->dropped = true;
            changed = true;
            break;
          }
        }
        if (!changed) s.before_start.clear(), changed = true;
      }
      if (!changed) break;
    }
  };
  leave_out();
  // Most keys in pieces are moved so that a second ends between their first piece and
  // their last, which it must wait for.
  const std::vector<long> ticks = predict(s).ticks;
  for (Event &e : s.events) {
    if (e.dropped || e.kind != Kind::kKeys || e.pieces.size() < 2 || !chance(70)) continue;
    long tick = ticks.empty() ? 1000 : ticks[0];
    for (long t : ticks) {
      if (std::labs(t - e.at[0]) < std::labs(tick - e.at[0])) tick = t;
    }
    const long before = pick(10, 35), after = pick(5, 30);
    e.at.front() = tick - before;
    e.at.back() = tick + after;
    if (e.at.size() == 3) e.at[1] = tick + pick(-before + 1, after - 1);
    e.straddles = true;
  }
  std::stable_sort(s.events.begin(), s.events.end(),
                   [](const Event &a, const Event &b) { return a.at[0] < b.at[0]; });
  leave_out();
  return s;
}

// What a run of a schedule did.
struct Observed {
  std::string bytes;
  int status = -1;
  long end_ms = -1;
  std::string left;
  std::vector<std::string> faults;  // modes found wrong on the way
};

// How many of each thing the schedules held, for the summary.
std::map<std::string, int> &tally() {
  static std::map<std::string, int> counts;
  return counts;
}

Observed run(Schedule &s) {
  Options options;
  options.job = Job::kForeground;
  options.shell_takes_terminal_on_stop = false;  // it takes it with "take", as told
  options.output = s.output;
  for (int k : s.before_start) options.typed_before_start += keys()[k].bytes;
  Observed o;
  Session session(tarrowen({std::to_string(s.seconds)}), options);
  const struct termios start = session.modes_at_start();
  // The shell's reports, each with when it came: looked for all along, so that the end is
  // timed when it happens, whatever the schedule does next.
  std::vector<std::pair<std::string, long>> reports;
  auto wait_to = [&](long ms) {
    for (long left; (left = ms - session.now_ms()) > 0;) {
      const std::string r = session.shell_report(std::min(left, 20L));
      if (!r.empty()) reports.push_back({r, session.now_ms()});
    }
  };
  auto report = [&](long timeout_ms) {
    if (reports.empty()) {
      const std::string r = session.shell_report(timeout_ms);
      if (r.empty()) return std::pair<std::string, long>{"", -1};
      reports.push_back({r, session.now_ms()});
    }
    auto first = reports.front();
    reports.erase(reports.begin());
    return first;
  };
  auto fault = [&](const std::string &what) {
    o.faults.push_back(what + " at " + std::to_string(session.now_ms()) + " ms");
  };
  for (Event &e : s.events) {
    if (e.dropped) continue;
    wait_to(e.at[0]);
    e.at[0] = session.now_ms();
    switch (e.kind) {
      case Kind::kKeys:
        for (std::size_t piece = 0; piece < e.pieces.size(); ++piece) {
          if (piece > 0) {
            wait_to(e.at[piece]);
            e.at[piece] = session.now_ms();
          }
          session.type(e.pieces[piece]);
        }
        tally()[e.pieces.size() > 1     ? "keys in pieces"
                : e.key_list.size() > 1 ? "writes of several keys"
                                        : "whole keys"]++;
        for (int k : e.key_list) tally()[std::string("key ") + keys()[k].name]++;
        break;
      case Kind::kStop: {
        const std::string stop = "kill " + std::to_string(SIGTSTP);
        switch (e.stop_by) {
          case StopBy::kTypedCtrlZ:
            session.type("\x1a");
            break;
          case StopBy::kSigtstp:
            session.tell_shell(stop);
            break;
          case StopBy::kSigstop:
            session.tell_shell("kill " + std::to_string(SIGSTOP));
            break;
          case StopBy::kQuickStopContinueStop: {
            std::string three = stop;
            three += "\nkill " + std::to_string(SIGCONT) + "\n";
            three += stop;
            session.tell_shell(three);
          } break;
        }
        if (report(3000).first != "stopped") {
          fault("not stopped");
          break;
        }
        if (e.stop_by == StopBy::kQuickStopContinueStop) {
          // The shell may have seen the first stop too; the last one must hold.
          wait_to(session.now_ms() + 60);
          reports.erase(std::remove_if(reports.begin(), reports.end(),
                                       [](const auto &r) { return r.first == "stopped"; }),
                        reports.end());
        }
        if (e.stop_by == StopBy::kSigstop) {
          // No program can give the modes back on a stop it cannot catch; a shell puts its
          // own back, as bash and zsh do.
          session.set_modes(start);
        } else if (!same_modes(session.modes(), start)) {
          fault("stopped without the modes given back (" + terminal::describe(session.modes()) +
                ")");
        }
        session.tell_shell("take");
        wait_to(e.at[1]);
        e.at[1] = session.now_ms();
        session.tell_shell(e.via_bg ? "bg" : "fg");
        if (e.via_bg) {
          wait_to(e.at[2]);
          e.at[2] = session.now_ms();
          session.tell_shell("front");
        }
        const long front = session.now_ms();
        wait_to(front + 150);
        if (!counting_modes(session)) fault("in front again without its modes 150 ms later");
        tally()[std::string(stop_name(e.stop_by)) + (e.via_bg ? ", bg and front" : ", fg")]++;
        break;
      }
      case Kind::kQuickPair:
      case Kind::kQuickTriple:
        // In one write: the shell sends them microseconds apart. It may see the stop on
        // the way; it is over by then.
        session.tell_shell(
            e.kind == Kind::kQuickPair
                ? "kill " + std::to_string(SIGTSTP) + "\nkill " + std::to_string(SIGCONT)
                : "kill " + std::to_string(SIGCONT) + "\nkill " + std::to_string(SIGTSTP) +
                      "\nkill " + std::to_string(SIGCONT));
        wait_to(session.now_ms() + 40);
        reports.erase(std::remove_if(reports.begin(), reports.end(),
                                     [](const auto &r) { return r.first == "stopped"; }),
                      reports.end());
        tally()[e.kind == Kind::kQuickPair ? "quick stop and continue"
                                           : "quick continue, stop, continue"]++;
        break;
      case Kind::kWinch:
        session.tell_shell("kill " + std::to_string(SIGWINCH));
        tally()["SIGWINCH"]++;
        break;
      case Kind::kEnding:
        if (e.signal == SIGINT) {
          session.type("\x03");
        } else {
          session.tell_shell("kill " + std::to_string(e.signal));
        }
        tally()[e.signal == SIGINT ? "Ctrl+C" : e.signal == SIGTERM ? "SIGTERM" : "SIGHUP"]++;
        break;
      case Kind::kClosePipe:
        session.close_pipe();
        tally()["pipe closed midway"]++;
        break;
      case Kind::kDrainPipe:
        session.drain_pipe();
        break;
    }
  }
  // Its end: the reports up to it.
  for (;;) {
    const auto [r, at] = report(static_cast<long>(s.seconds) * 1000 + 8000);
    if (r.empty()) {
      fault("no end");
      return o;
    }
    if (r.rfind("ended ", 0) == 0) {
      o.status = std::atoi(r.c_str() + 6);
      o.end_ms = at;
      break;
    }
    // A quick stop, seen late: a job left stopped never ends, which is a fault above.
  }
  session.wait_until(session.now_ms() + 60);  // its last bytes may still be on their way
  if (s.output == Output::kOnePagePipe || s.output == Output::kSmallSocket) {
    session.drain_pipe();
    session.wait_until(session.now_ms() + 60);
  }
  o.bytes = session.output();
  if (!same_modes(session.modes(), start)) {
    fault("ended without the modes given back (" + terminal::describe(session.modes()) + ")");
  }
  // What it left on the terminal: the shell reads one line, the line feed typed now.
  session.tell_shell("read");
  session.wait_until(session.now_ms() + 150);
  session.type("\n");
  const std::string line = report(3000).first;
  if (line.rfind("read ", 0) == 0) {
    o.left = line.substr(5);
  } else {
    fault("nothing read after the end");
  }
  tally()["schedules"]++;
  tally()[std::string("output to the ") + output_name(s.output)]++;
  if (!s.before_start.empty()) tally()["keys typed before the start"]++;
  return o;
}

// Whether what was seen is what the rules predict, allowing each moment that fell within
// kNearMs of a second's end to count on either side of it.
constexpr long kNearMs = 35;

bool judge(Schedule s, const Observed &o, std::string &why) {
  std::vector<long *> near;
  const Prediction first = predict(s);
  for (long *at : moments(s)) {
    if (distance_to_a_tick(*at, first.ticks) < kNearMs) near.push_back(at);
  }
  if (near.size() > 4) near.resize(4);
  std::vector<long> original;
  original.reserve(near.size());
  for (long *at : near) original.push_back(*at);
  for (unsigned variant = 0; variant < (1u << near.size()); ++variant) {
    for (std::size_t i = 0; i < near.size(); ++i) {
      // To just before or just after its nearest second's end.
      long tick = first.ticks.empty() ? 0 : first.ticks[0];
      for (long t : first.ticks) {
        if (std::labs(original[i] - t) < std::labs(original[i] - tick)) tick = t;
      }
      *near[i] = ((variant >> i) & 1U) != 0 ? tick + 2 : tick - 2;
    }
    const Prediction p = predict(s);
    const bool status_ok = p.signal == 0
                               ? WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0
                               : WIFSIGNALED(o.status) && WTERMSIG(o.status) == p.signal;
    // Its end as the shell reported it: some milliseconds after, more on a busy machine.
    const long late = o.end_ms - p.end_ms;
    if (p.bytes == o.bytes && status_ok && p.left == o.left && late > -150 && late < 400) {
      return true;
    }
    if (variant == 0) {
      why = "predicted: shows \"" + terminal::describe_bytes(p.bytes) + "\", " +
            (p.signal != 0 ? "ended by signal " + std::to_string(p.signal)
                           : std::string("exit status 0")) +
            " at " + std::to_string(p.end_ms) + " ms, leaves \"" +
            terminal::describe_bytes(p.left) + "\"\n" + "observed:  shows \"" +
            terminal::describe_bytes(o.bytes) + "\", wait status " + std::to_string(o.status) +
            " reported at " + std::to_string(o.end_ms) + " ms, leaves \"" +
            terminal::describe_bytes(o.left) + "\"\n";
    }
  }
  return false;
}

constexpr int kShards = 8;

int env_number(const char *name, int otherwise) {
  const char *value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
}

class RandomSchedules : public testing::TestWithParam<int> {};

TEST_P(RandomSchedules, DoWhatTheDocumentationSays) {
  const int shard = GetParam();
  std::vector<unsigned> seeds;
  const int alone = env_number("TARROWEN_SCHEDULE_SEED", 0);
  if (alone > 0) {
    if (shard != 0) GTEST_SKIP() << "one schedule alone: seed " << alone;
    seeds.push_back(static_cast<unsigned>(alone));
  } else {
    const int first = env_number("TARROWEN_FIRST_SEED", 1);
    const int each = env_number("TARROWEN_SCHEDULES", 2);
    for (int n = 0; n < each; ++n)
      seeds.push_back(static_cast<unsigned>(first + shard + n * kShards));
  }
  int failed = 0;
  for (const unsigned seed : seeds) {
    Schedule s = make_schedule(seed);
    const Observed o = run(s);
    const Prediction p = predict(s);
    for (const Event &e : s.events) {
      if (e.dropped || e.kind != Kind::kKeys || e.pieces.size() < 2) continue;
      for (long tick : p.ticks) {
        if (e.at.front() < tick && tick < e.at.back())
          tally()["keys in pieces across a second's end"]++;
      }
    }
    if (p.flushed > 0) tally()["keys thrown away by a typed Ctrl+Z or Ctrl+C"] += p.flushed;
    // Under load a key typed as planned may land on a second's end as it really came (a
    // continue that came late moves every tick): which side of it the key fell cannot be
    // told then, and the schedule is not judged.
    bool on_a_tick = false;
    for (const Event &e : s.events) {
      if (!e.dropped && e.kind == Kind::kKeys &&
          distance_to_a_tick(e.at.front(), p.ticks) < 8) {
        on_a_tick = true;
      }
    }
    if (on_a_tick) {
      tally()["not judged: a key came on a second's end"]++;
      continue;
    }
    std::string why;
    const bool right = judge(s, o, why) && o.faults.empty();
    if (!right) {
      ++failed;
      std::string faults;
      for (const std::string &f : o.faults) faults += "  " + f + "\n";
      ADD_FAILURE() << "schedule " << describe(s) << faults << why
                    << "rerun alone: TARROWEN_SCHEDULE_SEED=" << seed;
    }
  }
  std::string summary;
  for (const auto &[what, count] : tally())
    summary += "  " + what + ": " + std::to_string(count) + "\n";
  std::printf("%zu schedules from seed %u, %d failed; they held:\n%s", seeds.size(),
              seeds.empty() ? 0u : seeds.front(), failed, summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomSchedules, testing::Range(0, kShards));

}  // namespace
