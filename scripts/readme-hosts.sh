# shellcheck shell=bash
# Sourced by the package stage: builds and runs the README's host as the
# README shows it, so that its commands and code keep working. $work is the
# stage's scratch directory, $readme_home the HOME of the README's commands.

readme="$PWD/README.md"

# The README's line that starts with the pattern given, as it stands; there
# must be exactly one.
readme_line() {
    local lines
    lines=$(grep -E "^$1" "$readme" || true)
    if [ -z "$lines" ] || [ "$(wc -l <<<"$lines")" -ne 1 ]; then
        echo "the README has not one line that starts with \"$1\":" >&2
        echo "$lines" >&2
        exit 1
    fi
    echo "$lines"
}

# The README's code block number $2 (the first by default) in language $1.
readme_block() {
    awk -v fence='```'"$1" -v nth="${2:-1}" '!on && $0 == fence && ++seen == nth { on = 1; next }
        on && /^```/ { exit } on' "$readme"
}

# Checks the log file $1 of the README's C host; $2, if given, is the
# source position its error record must show.
readme_check_log() {
    local log=$1 position=${2:-}
    if ! grep -Eq '^I\[[^]]*\] myhost started 4 workers$' "$log" ||
        ! grep -Eq "^E\\[[^]]*\\] myhost \\(${position}[^)]*\\)device eth0 did not answer$" "$log" ||
        [ "$(wc -l <"$log")" -ne 2 ]; then
        echo "the README's host logged otherwise:"; cat "$log"
        exit 1
    fi
}

# In directory $1: the README's host built and run with its pkg-config lines.
readme_pkg_config() {
    local dir=$1
    mkdir -p "$dir"
    readme_block c >"$dir/myhost.c"
    (
        export HOME="$readme_home"
        cd "$dir"
        local export_line build_line run_line
        export_line=$(readme_line 'export PKG_CONFIG_PATH=')
        build_line=$(readme_line 'cc myhost.c ')
        run_line=$(readme_line './myhost ')
        eval "$export_line"
        eval "$build_line"
        eval "$run_line" >stdout.txt
    )
    readme_check_log "$dir/myhost.log"
}

# In directory $1: the README's host built by a project of the README's CMake
# lines, configured with the options that follow; its records must name
# their source relative to the project.
readme_cmake() {
    local dir=$1
    shift
    mkdir -p "$dir"
    readme_block c >"$dir/myhost.c"
    { printf 'cmake_minimum_required(VERSION 3.25)\nproject(myhost LANGUAGES C)\n'; readme_block cmake; } \
        >"$dir/CMakeLists.txt"
    cmake -S "$dir" -B "$dir/build" "$@" >/dev/null
    cmake --build "$dir/build" >/dev/null
    (cd "$dir" && build/myhost >/dev/null)
    readme_check_log "$dir/myhost.log" 'myhost\.c main:'
}

# In directory $1: the README's Python lines, with PYTHONPATH $2 (none when
# empty) and the interpreter $3 (python3 by default; the Debian package's
# module is for the system's /usr/bin/python3).
readme_python() {
    local dir=$1 path=$2 python=${3:-python3}
    mkdir -p "$dir"
    readme_block python >"$dir/host.py"
    (cd "$dir" && PYTHONPATH="$path" "$python" host.py >/dev/null)
    grep -Eq '^I\[[^]]*\] py +hello from Python$' "$dir/myhost.log" &&
        grep -Eq '^W\[[^]]*\] db +slow query: 250 ms$' "$dir/myhost.log" ||
        { echo "the README's Python logged otherwise:"; cat "$dir/myhost.log"; exit 1; }
}

# In directory $1: the README's host in a project of the README's
# FetchContent lines, from this checkout's repository at its commit (the
# branch main may not hold it yet), installed into a prefix of its own; the
# installed host must start from there with no path set.
readme_fetchcontent() {
    local dir=$1 commit
    commit=$(git rev-parse HEAD)
    mkdir -p "$dir"
    readme_block c >"$dir/myhost.c"
    { printf 'cmake_minimum_required(VERSION 3.25)\nproject(myhost LANGUAGES C)\n'
        readme_block cmake 2 | sed "s|GIT_TAG main|GIT_TAG $commit|"; } >"$dir/CMakeLists.txt"
    grep -Fq "GIT_TAG $commit" "$dir/CMakeLists.txt" ||
        { echo "the README's FetchContent names no GIT_TAG main:"; cat "$dir/CMakeLists.txt"; exit 1; }
    cmake -S "$dir" -B "$dir/build" -DVQLOG_REPOSITORY="file://$PWD" "${no_test_tools[@]}" >/dev/null
    cmake --build "$dir/build" -j "$(nproc)" >/dev/null
    cmake --install "$dir/build" --prefix "$dir/prefix" >/dev/null
    (cd "$dir" && prefix/bin/myhost >/dev/null)
    readme_check_log "$dir/myhost.log"
}
