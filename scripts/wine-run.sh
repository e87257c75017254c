#!/bin/sh
# Runs a command in the Wine environment of the Windows build, e.g.
#   scripts/wine-run.sh wine build/windows/bin/some_test.exe
# The build has its own prefix (created by the first program that runs), no
# debug channels, and no prompt to install the .NET and HTML runtimes.
# CTest runs the cross-built test programs through this script.
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="$root/build/windows/wineprefix"
# wineserver starts only in an existing prefix directory; Wine fills it.
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's clock follows TZ as the Linux C library reads it, but the Windows C
# runtime's localtime reads TZ in a format of its own (a name like
# Europe/Berlin counts as UTC there). Without TZ both follow the machine's
# zone.
unset TZ
# Wine's loader sits at a fixed address with its heap placed at random just
# above it; now and then the heap lands where Wine maps the shared user
# data page, and the program dies before it starts ("failed to map the
# shared user data", silent under WINEDEBUG=-all). Without address
# randomisation the layout is the same at every start.
if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R "$@"
fi
exec "$@"
