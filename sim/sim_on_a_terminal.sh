#!/bin/sh
# The README's by-hand Windows run on a pseudo-terminal, where Wine gives the program a console
# and the live view is drawn: the demo, built by ctbuild.exe in a copy of its own, must meet
# every expectation within the run's seconds (exit code 0). Under tmux the screen is read as
# well: the view must have been redrawn in place (one "t = " line left in the scrollback, the
# task's lines all above it). Without tmux, util-linux script gives the terminal and only the
# exit code counts.
#
#   sim_on_a_terminal.sh WORK DEMO CTBUILD SIM SECONDS EMULATOR...
#
# WORK is emptied and holds the copy and what the terminal showed, whose last lines are shown
# when the run fails.
set -eu
work=$1 demo=$2 ctbuild=$3 sim=$4 seconds=$5
shift 5
rm -rf "$work"
mkdir -p "$work"
cp -R "$demo" "$work/demo"
cd "$work"
"$@" "$ctbuild" demo >ctbuild.out 2>&1 || { cat ctbuild.out; exit 1; }
run=""
for word in "$@" "$sim" --app demo --seconds "$seconds"; do run="$run '$word'"; done

fail() {
  tail -n 30 screen
  echo "sim_on_a_terminal: $1"
  exit 1
}

if command -v tmux >/dev/null 2>&1; then
  # A server of its own, ended here; the pane stays until it is read. Its socket lies in a short
  # folder of its own: a socket's path holds at most 107 bytes, and WORK lies below the checkout.
  sockets=$(mktemp -d "${TMPDIR:-/tmp}/sbtmux.XXXXXX")
  trap 'rm -rf "$sockets"' EXIT
  tmux -S "$sockets/s" new-session -d -x 100 -y 40 \
    "$run; echo \$? >code.new; mv code.new code; exec sleep 120"
  n=0
  while [ ! -s code ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
  tmux -S "$sockets/s" capture-pane -p -S - >screen || true
  tmux -S "$sockets/s" kill-server || true
  [ -s code ] || fail "no end within 60 s"
  code=$(cat code)
  [ "$code" = 0 ] || fail "exit code $code"
  views=$(grep -c '^t = ' screen || true)
  [ "$views" = 1 ] || fail "the live view was drawn $views times below itself, not in place"
  exit 0
fi

if script -qec "$run" typescript >/dev/null 2>&1; then exit 0; else code=$?; fi
# The console's cursor movements out (a move to the right is a space), the text left.
sed -e 's/\x1b\[[0-9]*C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' typescript | tr -d '\r' >screen
fail "exit code $code"
