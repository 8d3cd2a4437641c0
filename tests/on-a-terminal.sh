#!/bin/sh
# on-a-terminal.sh LOG COMMAND...: COMMAND on a pseudo-terminal that script(1) makes (wine
# gives a program a console only on a terminal), its output to LOG, which is shown after;
# no process that it leaves running then holds the test runner's pipe open.
log=$1
shift
script -qec "$* >$log 2>&1" /dev/null </dev/null >/dev/null
status=$?
cat "$log"
exit $status
