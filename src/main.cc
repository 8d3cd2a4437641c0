// Start-up: hands the system's argument vector to the command and ends the process with
// the status it returns.
#include "countdown.h"
#include "runtime/runtime.h"

int main(int argc, char **argv) {
  runtime::start_process();
  runtime::end_process(countdown(argc, argv));
}
