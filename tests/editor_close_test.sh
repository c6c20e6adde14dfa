#!/bin/sh
# The built program on a virtual X display: closed through its window as a
# user would, it must exit with status 0.
# Usage: editor_close_test.sh <program> <close client>
set -u
PROGRAM=$1
CLIENT=$2
TITLE='Orvex T7P Cable UID Editor v0.2 [Xaddr=h09,Yaddr=h00~h01]'
QT_QPA_PLATFORM=xcb "$PROGRAM" &
pid=$!
if ! "$CLIENT" "$TITLE"; then
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "the window did not appear" >&2
  exit 1
fi
wait "$pid"
status=$?
echo "program exited with status $status"
[ "$status" -eq 0 ]
