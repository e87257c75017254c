#!/usr/bin/env bash
# Installs the release build into a scratch prefix, checks what the shared
# library exports, and builds and runs a C host outside the tree against the
# installed package, once through find_package(vqlog), once through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages cmake gcc g++ make pkg-config binutils
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vqlog_log vqlog_vq

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null
lib=$(dirname "$(find "$prefix" -name liblog-1.so)")

echo "-- exported symbols"
exported=$(nm -D --defined-only "$lib/liblog-1.so" | awk '{print $NF}' | sort)
expected=$(printf '%s\n' vqlog_ErrLog vqlog_flush vqlog_init vqlog_output vqlog_reset \
    vqlog_waitLogOutput | sort)
if [ "$exported" != "$expected" ]; then
    echo "liblog-1.so exports:"; echo "$exported"
    exit 1
fi

# Runs a host in a directory of its own and checks its record on standard
# output and in its log file.
run_host() {
    local host=$1 dir
    dir=$(mktemp -d "$work/run.XXXX")
    (cd "$dir" && "$host" >stdout.txt)
    local pattern='^W\[[0-9-]+ [0-9:.]+ tid:[0-9]+\] pkg   installed package works: 42$'
    grep -Eq "$pattern" "$dir/stdout.txt" || { echo "no record on stdout:"; cat "$dir/stdout.txt"; exit 1; }
    cmp "$dir/stdout.txt" "$dir/package.log" || { echo "log file differs from stdout"; exit 1; }
}

echo "-- host through find_package(vqlog)"
cmake -S tests/package -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
run_host "$work/cmake-host/host"

echo "-- host through pkg-config"
export PKG_CONFIG_PATH="$lib/pkgconfig"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror tests/package/host.c -o "$work/pc-host" \
    $(pkg-config --cflags --libs vqlog) -Wl,-rpath,"$(pkg-config --variable=libdir vqlog)"
run_host "$work/pc-host"

echo "-- format checking of the header's macros"
printf '#include <VQLOGAPI.h>\nvoid f(void) { ELOG_I("%%d", ARG); }\n' >"$work/format.c"
compile_format() {
    # shellcheck disable=SC2046
    cc -std=c99 -Werror=format $(pkg-config --cflags vqlog) "-DARG=$1" -c "$work/format.c" -o "$work/format.o"
}
compile_format 1
if compile_format '"not a number"' 2>/dev/null; then
    echo "a wrong format argument compiled without a warning"
    exit 1
fi
echo "-- package checks passed"
