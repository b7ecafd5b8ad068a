#!/bin/sh
# Runs a Windows test program under Wine with its output going to a file, printed when the
# program ends. A process Wine leaves running after the program (a console host, an app a test
# opened) then holds that file instead of ctest's pipe, and cannot keep ctest waiting once the
# program has ended.
log=$(mktemp) || exit 1
wine "$@" > "$log" 2>&1 < /dev/null
rc=$?
cat "$log"
rm -f "$log"
exit $rc
