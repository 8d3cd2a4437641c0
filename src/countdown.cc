// tarrowen SECONDS: wait that many seconds, showing the seconds left on one line, and stop
// early when Q is pressed.
#include "countdown.h"

#include "runtime/runtime.h"

using namespace runtime;

int countdown(int argc, char **argv) {
  if (argc != 2) {
    print("Tarrowen 0.2\nUsage:Tarrowen NumSecods \n(press Q to exit)");
    end_process(0);
  }

  const int count = to_int(argv[1]);

  // Taken before the first second starts, so that keys typed during it are not echoed.
  if (count > 0) take_keyboard();

  // The results of sleeping, printing and flushing are ignored on purpose: nothing here
  // can mend them, and the countdown must go on to its end regardless.
  for (int tick = 0; tick < count; ++tick) {
    sleep_ms(1000);
    if (key_waiting() != 0) {
      const int key = read_key();
      if (key == 'Q' || key == 'q') break;
    }
    // No line feed: each count overwrites the last, and the blank covers a digit that a
    // longer previous count left behind.
    print("\r%i ", count - tick);
    flush_output();
  }
  return 0;
}
