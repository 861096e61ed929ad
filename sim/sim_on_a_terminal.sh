#!/bin/sh
# The README's by-hand Windows run on a pseudo-terminal (util-linux script), where Wine gives
# the program a console and the live view is drawn: the demo, built by ctbuild.exe in a copy
# of its own, must meet every expectation within the run's seconds (exit code 0).
#
#   sim_on_a_terminal.sh WORK DEMO CTBUILD SIM SECONDS EMULATOR...
#
# WORK is emptied and holds the copy and the terminal's transcript (typescript), whose last
# lines are shown when the run fails.
set -eu
work=$1 demo=$2 ctbuild=$3 sim=$4 seconds=$5
shift 5
rm -rf "$work"
mkdir -p "$work"
cp -R "$demo" "$work/demo"
cd "$work"
"$@" "$ctbuild" demo >ctbuild.out 2>&1 || { cat ctbuild.out; exit 1; }
command=""
for word in "$@" "$sim" --app demo --seconds "$seconds"; do command="$command '$word'"; done
if script -qec "$command" typescript >/dev/null 2>&1; then exit 0; else code=$?; fi
# The console's cursor movements out (a move to the right is a space), the text left.
sed -e 's/\x1b\[[0-9]*C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' typescript | tr -d '\r' | tail -n 30
echo "sim_on_a_terminal: exit code $code"
exit 1
