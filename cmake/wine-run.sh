#!/usr/bin/env bash
# wine-run.sh PROGRAM [ARGS...] - runs a Windows program under wine for ctest
# and for test discovery: headless, in a throw-away prefix of its own, with
# the program's exit code as its own (a failing test fails ctest).
#
# The prefix is created once, under a lock, by whichever run comes first;
# parallel runs wait for it. EML_WINEPREFIX overrides its location.
#
# wine's output goes to temporary files that are printed afterwards: wine's
# helper processes outlive the program, and with ctest's pipe as their output
# ctest would wait seconds for them after every test.
set -u

export WINEPREFIX="${EML_WINEPREFIX:-${TMPDIR:-/tmp}/emlreader-wine-$(id -u)}"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

ready="$WINEPREFIX/.emlreader-ready"
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -e "$ready" ]; then
      rm -rf "$WINEPREFIX"
      # wineboot starts a wineserver that stays behind: it must not inherit
      # the lock, or every other run would wait for it to exit.
      if wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1 9>&- &&
         wineserver -w </dev/null >>"$WINEPREFIX.log" 2>&1 9>&-; then
        touch "$ready"
      else
        echo "wine-run.sh: could not create the wine prefix $WINEPREFIX:" >&2
        cat "$WINEPREFIX.log" >&2
        exit 1
      fi
    fi
  ) 9>"$WINEPREFIX.lock" || exit 1
fi

out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
wine "$@" </dev/null >"$out" 2>"$err"
status=$?
cat "$out"
cat "$err" >&2
exit "$status"
