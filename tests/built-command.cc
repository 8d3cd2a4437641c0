// The command that this binary's pty harness drives, as its build names it.
#include "pty-harness.h"

const char *terminal::built_command() {
  return TARROWEN_COMMAND;
}
