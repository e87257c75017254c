# shellcheck shell=bash
# Sourced by the package stage: the Debian package's round trip. Builds the
# package (cpack --preset deb), installs it with dpkg, builds and runs hosts
# against it with no path set, removes it and checks that the machine is as
# it was. The stage's exit trap calls deb_cleanup, so that a failed step
# never leaves the package installed. Without root the package is built and
# its contents checked, and the round trip is skipped with a note.

deb_package=vqlog
deb_installed_here=0

# Whether dpkg knows the package in any state but "not installed".
deb_known() {
    local status
    status=$(dpkg-query -W -f='${Status}' "$deb_package" 2>/dev/null) || return 1
    [ -n "$status" ] && ! grep -q 'not-installed$' <<<"$status"
}

# dpkg, waiting (up to 10 minutes) while another package tool holds its lock.
dpkg_waiting() {
    local tries=0 out
    until out=$(dpkg "$@" 2>&1); do
        if grep -q 'lock' <<<"$out" && [ $tries -lt 300 ]; then
            tries=$((tries + 1))
            sleep 2
            continue
        fi
        echo "$out" >&2
        return 1
    done
}

# Removes the package if this script installed it and it is still there.
deb_cleanup() {
    [ "$deb_installed_here" = 1 ] && deb_known || return 0
    dpkg_waiting --purge "$deb_package" ||
        echo "the package $deb_package is still installed: remove it with dpkg --purge $deb_package" >&2
}

# The paths the package holds, one a line, as absolute names.
deb_paths() {
    dpkg-deb -c "$1" | awk '{print $6}' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$'
}

# Prints the paths of the package that exist on the machine.
deb_existing() {
    local path
    while read -r path; do
        if [ -e "$path" ]; then echo "$path"; fi
    done <"$work/deb-paths.txt"
}

# Checks that the package holds the libraries, the header, both packages,
# the lnav, rsyslog, logrotate and ThreadSanitizer files and the licence where a Debian
# system looks for them.
deb_check_contents() {
    local multiarch path
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    for path in /usr/include/VQLOGAPI.h /usr/include/VQ.h \
        "/usr/lib/$multiarch/liblog-1.so" "/usr/lib/$multiarch/libvq-1.so" \
        "/usr/lib/$multiarch/pkgconfig/vqlog.pc" "/usr/lib/$multiarch/cmake/vqlog/vqlogConfig.cmake" \
        /usr/share/vqlog/lnav/vqlog.json /usr/share/vqlog/rsyslog/vqlog.conf \
        /usr/share/vqlog/logrotate/vqlog /usr/share/vqlog/tsan/vqlog.supp /usr/share/doc/vqlog/LICENSE /usr/lib/python3/dist-packages/vqlog.py; do
        grep -qx "$path" "$work/deb-paths.txt" || { echo "the package has no $path:"; cat "$work/deb-paths.txt"; exit 1; }
    done
}

deb_roundtrip() {
    echo "-- Debian package"
    cmake --preset package >/dev/null
    cmake --build --preset package -j 4 >/dev/null
    rm -f build/package/packages/*.deb
    cpack --preset deb >/dev/null
    local deb
    deb=$(echo build/package/packages/"$deb_package"_*.deb)
    [ -f "$deb" ] || { echo "cpack made no .deb"; exit 1; }
    deb_paths "$deb" >"$work/deb-paths.txt"
    deb_check_contents
    if [ "$(id -u)" -ne 0 ]; then
        echo "-- Debian package round trip skipped: dpkg -i needs root"
        return 0
    fi

    # One round trip at a time on this machine: another one's files would
    # look like a stranger's.
    exec 9>/tmp/vqlog-deb-roundtrip.lock
    flock -w 900 9 || { echo "another package round trip holds its lock"; exit 1; }
    if deb_known; then
        echo "the package $deb_package is installed on this machine; the round trip would replace it"
        exit 1
    fi
    deb_existing >"$work/deb-before.txt"
    local path
    while read -r path; do
        if [ ! -d "$path" ]; then
            echo "$path exists outside any package; the round trip would overwrite it"
            exit 1
        fi
    done <"$work/deb-before.txt"

    echo "-- dpkg -i, hosts with no path set"
    deb_installed_here=1
    dpkg_waiting -i "$deb" >/dev/null
    ldconfig -p | grep -q 'liblog-1\.so ' || { echo "the loader's cache has no liblog-1.so"; exit 1; }
    # shellcheck disable=SC2046
    cc -std=c99 -Wall -Wextra -Werror tests/package/host.c -o "$work/deb-pc-host" $(pkg-config --cflags --libs vqlog)
    run_host "$work/deb-pc-host"
    cmake -S tests/package -B "$work/deb-cmake-host" >/dev/null
    cmake --build "$work/deb-cmake-host" >/dev/null
    grep -q "^vqlog_DIR:PATH=/usr/lib/" "$work/deb-cmake-host/CMakeCache.txt" ||
        { echo "find_package took vqlog from elsewhere:"; grep vqlog_DIR "$work/deb-cmake-host/CMakeCache.txt"; exit 1; }
    run_host "$work/deb-cmake-host/host"
    check_versions "$work/deb-cmake-host"
    readme_cmake "$work/deb-readme-cmake"
    readme_python "$work/deb-readme-python" "" /usr/bin/python3
    python_host "" /usr/bin/python3

    echo "-- dpkg -r, nothing left"
    dpkg_waiting -r "$deb_package" >/dev/null
    deb_existing >"$work/deb-after.txt"
    if ! diff "$work/deb-before.txt" "$work/deb-after.txt" >"$work/deb-left.txt"; then
        echo "the removal left the machine otherwise (< before, > after):"; cat "$work/deb-left.txt"
        exit 1
    fi
    # A package with maintainer scripts stays known, without files, until
    # it is purged.
    dpkg_waiting --purge "$deb_package" >/dev/null
    if deb_known; then
        echo "the package is still known to dpkg after its purge:"
        dpkg-query -W -f='${Status}\n' "$deb_package"
        exit 1
    fi
    deb_installed_here=0
    if ldconfig -p | grep -q 'liblog-1\.so '; then
        echo "the loader's cache still has liblog-1.so"
        exit 1
    fi
}
