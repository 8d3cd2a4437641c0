// The countdown command.
#pragma once

// Runs the command for the argument count and vector that start-up hands over, and returns
// the exit status. With one argument it counts that many seconds down on one line; with
// any other number it prints its usage text and ends the process.
int countdown(int argc, char **argv);
