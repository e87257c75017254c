#!/usr/bin/env bash
# Installs the release build into a scratch prefix, checks what the shared
# libraries export, and builds and runs a C host outside the tree against the
# installed package, once through find_package(vqlog), once through pkg-config,
# and compares the header's version with both packages'. Then builds the
# library as part of other projects (add_subdirectory, FetchContent), without
# any test tool, and for Windows from the toolchain file alone. Last, the
# Debian package: installed with dpkg, used with no path set, removed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages cmake gcc g++ make pkg-config binutils g++-mingw-w64-x86-64 dpkg-dev python3
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vqlog_log vqlog_vq

work=$(mktemp -d)
source scripts/deb-roundtrip.sh
trap 'deb_cleanup; rm -rf "$work"' EXIT
# A signal ends the script through its exit trap, which removes the package.
trap 'exit 130' INT TERM HUP
source scripts/readme-hosts.sh
# The install as the README shows it, with HOME in the scratch directory.
readme_home="$work/home"
prefix="$readme_home/vqlog"
install_line=$(readme_line 'cmake --install ')
(export HOME="$readme_home"; eval "$install_line" >/dev/null)
lib=$(dirname "$(find "$prefix" -name liblog-1.so)")

# Checks that a library exports exactly the symbols given.
check_exports() {
    local library=$1 exported expected
    shift
    exported=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
    expected=$(printf '%s\n' "$@" | sort)
    if [ "$exported" != "$expected" ]; then
        echo "${library##*/} exports:"; echo "$exported"
        exit 1
    fi
}

echo "-- exported symbols"
check_exports "$lib/liblog-1.so" vqlog_ErrLog vqlog_flush vqlog_init vqlog_output vqlog_reset \
    vqlog_waitLogOutput vqlog_setLevel vqlog_reopen vqlog_setLineHook vqlog_waitLogOutputFor vqlog_version
# The installed stand-in has no test hooks; only the tests' own build does.
check_exports "$lib/libvq-1.so" VQ_AddError VQ_DebugFree VQ_DebugZalloc VQ_GetErrors VQ_SleepMs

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

# Checks that the header found through the CMake package in build $1 and
# the pkg-config file found now declare the CMake package's version.
check_versions() {
    local header package pc
    header=$("$1/version")
    package=$(cat "$1/package_version.txt")
    pc=$(pkg-config --modversion vqlog)
    if [ "$header" != "$package" ] || [ "$header" != "$pc" ]; then
        echo "versions differ: header $header, CMake package $package, pkg-config $pc"
        exit 1
    fi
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

echo "-- versions of the header, the CMake package and the pkg-config file"
check_versions "$work/cmake-host"

# A Python host through the installed vqlog.py, found with PYTHONPATH set to
# the prefix's folder $1, or with no path set when $1 is empty (the Debian
# package's, for the interpreter $2: the system's).
python_host() {
    local script="$work/python-host.sh"
    printf '#!/bin/sh\n%sexec %s "%s" "%s"\n' "${1:+PYTHONPATH=\"$1\" }" "${2:-python3}" \
        "$PWD/tests/package/host.py" "$("$work/cmake-host/version" | awk -F. '{print $1 * 10000 + $2 * 100 + $3}')" >"$script"
    chmod +x "$script"
    run_host "$script"
}
echo "-- Python host through vqlog.py"
python_host "$prefix/lib/python3/dist-packages"

echo "-- the README's host, through pkg-config and through CMake, and its Python"
readme_pkg_config "$work/readme-pc"
readme_cmake "$work/readme-cmake" -DCMAKE_PREFIX_PATH="$prefix"
readme_python "$work/readme-python" "$prefix/lib/python3/dist-packages"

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
# Options that keep the test tools out of a configure, as on a machine that
# has none of them.
no_test_tools=(--no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_spdlog=ON)

# A project that builds the library as part of itself: it links vqlog::log
# into its own target `log`, which runs; its test list holds its own test
# alone, and its install installs nothing of the library.
check_consumer() {
    local kind=$1 build="$work/consumer-$1"
    echo "-- host project through $kind"
    cmake -S "tests/package/$kind" -B "$build" -DVQLOG_SOURCE_DIR="$PWD" "${no_test_tools[@]}" >/dev/null
    cmake --build "$build" -j "$(nproc)" >/dev/null
    run_host "$build/log"
    local tests
    tests=$(cd "$build" && ctest -N | grep -E '^ *Test +#' | awk '{print $NF}')
    [ "$tests" = consumer_host ] || { echo "the consumer's test list:"; echo "$tests"; exit 1; }
    cmake --install "$build" --prefix "$work/consumer-$kind-prefix" >/dev/null
    if [ -n "$(find "$work/consumer-$kind-prefix" -type f 2>/dev/null)" ]; then
        echo "the consumer's install installed:"; find "$work/consumer-$kind-prefix" -type f
        exit 1
    fi
    # With VQLOG_INSTALL on, the consumer's install brings the libraries.
    cmake "$build" -DVQLOG_INSTALL=ON >/dev/null
    cmake --build "$build" -j 4 >/dev/null
    cmake --install "$build" --prefix "$work/consumer-$kind-installed" >/dev/null
    local file
    for file in liblog-1.so libvq-1.so VQLOGAPI.h; do
        [ -n "$(find "$work/consumer-$kind-installed" -name "$file")" ] ||
            { echo "the consumer's install with VQLOG_INSTALL=ON has no $file"; exit 1; }
    done
    # The installed host starts with no path set, its build gone.
    rm -rf "$build"
    run_host "$work/consumer-$kind-installed/bin/log"
}
check_consumer subdirectory
check_consumer fetchcontent
echo "-- the README's FetchContent project, installed"
readme_fetchcontent "$work/readme-fetchcontent"

# Checks that a configure's output says that a part was left out.
expect_left_out() {
    grep -Fq "$2" "$1" || { echo "no message \"$2\" in the configure:"; cat "$1"; exit 1; }
}

echo "-- configure without test tools"
cmake -S . -B "$work/no-tools" -DCMAKE_BUILD_TYPE=Release "${no_test_tools[@]}" >"$work/no-tools.txt"
expect_left_out "$work/no-tools.txt" "vqlog: GoogleTest not found: the tests are not built"
expect_left_out "$work/no-tools.txt" "vqlog: Google Benchmark not found: the benchmarks are not built"
cmake --build "$work/no-tools" -j "$(nproc)" >/dev/null
[ -x "$work/no-tools/examples/demo" ] || { echo "no demo host built"; exit 1; }
# Only the header's language modes, which need no test framework, are tests.
registered=$(cd "$work/no-tools" && ctest -N | grep -E '^ *Test +#' | awk '{print $NF}' | grep -v '^header_mode\.' || true)
[ -z "$registered" ] || { echo "tests registered without GoogleTest:"; echo "$registered"; exit 1; }

echo "-- configure with the Windows toolchain file alone"
cmake -S . -B "$work/mingw" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >"$work/mingw.txt"
expect_left_out "$work/mingw.txt" "vqlog: Google Benchmark not found: the benchmarks are not built"
cmake --build "$work/mingw" -j "$(nproc)" --target vqlog_log vqlog_demo >/dev/null
for file in liblog-1.dll libvq-1.dll demo.exe; do
    [ -f "$work/mingw/bin/$file" ] || { echo "no $file built"; exit 1; }
done
unset PKG_CONFIG_PATH
deb_roundtrip
echo "-- package checks passed"
