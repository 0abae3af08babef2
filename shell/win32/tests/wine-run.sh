#!/bin/sh
# Runs the Windows services' tests under wine64, headless, in a throwaway prefix inside the
# build folder (never the user's own ~/.wine).
#   wine-run.sh WINE64 PREFIX boot          make a fresh prefix (once per test run)
#   wine-run.sh WINE64 PREFIX run EXE ARGS  run a test program in it
#   wine-run.sh WINE64 PREFIX stop          end this prefix's wineserver (and nothing else)
# Exit status 77 (the tests' skip code) with a clear line when Wine cannot start here.
set -u
wine=$1 prefix=$2 what=$3
shift 3
export WINEPREFIX="$prefix" WINEDEBUG=-all
# Wine spells Windows file names in the Unix locale's character set: without a UTF-8 locale (a
# fresh root has no LANG at all) a folder named in Persian cannot be made. C.UTF-8 is part of
# Debian's C library, so it is there on every machine; the prefix and every run use it.
export LC_ALL=C.UTF-8
# No .NET or browser engine prompts at boot; no window on a developer's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

wineserver=$(dirname "$wine")/wineserver64
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo wineserver)

case $what in
  boot)
    "$wineserver" -k 2>/dev/null
    rm -rf "$prefix"
    echo "booting a fresh Wine prefix in $prefix (once per test run, a few seconds)"
    if "$wine" wineboot -i >"$prefix.boot.log" 2>&1 && "$wine" cmd /c exit 0 >>"$prefix.boot.log" 2>&1; then
      touch "$prefix/.ready"
      exit 0
    fi
    echo "SKIPPED: Wine cannot start here; the Windows services' tests do not run. Its output:"
    tail -n 5 "$prefix.boot.log"
    exit 77 ;;
  run)
    if [ ! -f "$prefix/.ready" ]; then
      echo "SKIPPED: the Wine prefix did not boot (see $prefix.boot.log)"
      exit 77
    fi
    exec "$wine" "$@" ;;
  stop)
    "$wineserver" -k 2>/dev/null
    exit 0 ;;
esac
echo "usage: $0 WINE64 PREFIX boot|run|stop ..." >&2
exit 2
