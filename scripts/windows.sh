# Sourced by the Windows scripts, from the checkout's top: the cross build of
# the windows preset, and the Wine session its programs run in.
source scripts/deps.sh
wine_run="$PWD/scripts/wine-run.sh"

# Configures the windows preset and builds the targets given, or all.
windows_build() {
    need_packages cmake make g++-mingw-w64-x86-64 wine wine64 googletest
    cmake --preset windows
    cmake --build --preset windows -j 4 ${1:+--target "$@"}
}

# One persistent wineserver serves every program run until the calling script
# ends, so that each starts in a fraction of a second. wineboot creates the
# prefix on the first run and starts Wine's services, which live as long as
# the server: started here, with their output to /dev/null, they hold open no
# pipe of the caller (CTest reads the test programs' output through pipes).
wine_session_start() {
    "$wine_run" wineserver -p
    trap '"$wine_run" wineserver -k || true' EXIT
    "$wine_run" wineboot -i </dev/null >/dev/null 2>&1
}
