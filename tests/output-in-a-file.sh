#!/bin/sh
# output-in-a-file.sh LOG COMMAND...: COMMAND with no standard input and its output to LOG,
# which is shown after. Under wine, no process that the command starts and leaves running
# (wine's services) then holds the test runner's pipe open.
log=$1
shift
"$@" </dev/null >"$log" 2>&1
status=$?
cat "$log"
exit $status
