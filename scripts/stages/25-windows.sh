#!/usr/bin/env bash
# The 64-bit Windows build (cross-compiled with MinGW-w64) and its whole test
# suite, run under Wine; clang, lld and llvm build the Microsoft-ABI hosts of
# tests/msvc and the .lib import libraries.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/windows.sh
need_packages clang lld llvm
windows_build
wine_session_start
# The Microsoft-ABI hosts are left out, with a warning, when their tools are
# missing; here they were installed, so they must be in the suite.
listed=$(ctest --preset windows -N)
grep -q 'msvc_host.conversions' <<<"$listed" ||
    { echo "the Microsoft-ABI host tests are missing from the Windows suite" >&2; exit 1; }
ctest --preset windows -j 8

# The ZIP of the Windows build holds the installed files: checked by name,
# then unpacked and checked as an installed prefix is (the .def files against
# the DLLs' exports, the .lib files against the .def files).
echo "-- ZIP of the Windows build"
rm -rf build/windows/packages build/windows/zip-check
cpack --preset windows >/dev/null
zip=$(echo build/windows/packages/vqlog-*-win64.zip)
[ -f "$zip" ] || { echo "cpack made no ZIP" >&2; exit 1; }
top=$(basename "$zip" .zip)
expected="bin/liblog-1.dll bin/libvq-1.dll include/VQ.h include/VQLOGAPI.h
lib/liblog-1.def lib/liblog-1.dll.a lib/liblog-1.lib lib/libvq-1.def lib/libvq-1.dll.a lib/libvq-1.lib
lib/cmake/vqlog/vqlogConfig.cmake lib/cmake/vqlog/vqlogConfigVersion.cmake
lib/cmake/vqlog/vqlogTargets-release.cmake lib/cmake/vqlog/vqlogTargets.cmake lib/pkgconfig/vqlog.pc
share/doc/vqlog/CHANGELOG.md share/doc/vqlog/LICENSE share/vqlog/lnav/vqlog.json share/vqlog/logrotate/vqlog share/vqlog/rsyslog/vqlog.conf"
listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sed "s|^$top/||" | sort)
if [ "$listed" != "$(tr ' ' '\n' <<<"$expected" | sort)" ]; then
    echo "the ZIP holds (< expected, > ZIP):" >&2
    diff <(tr ' ' '\n' <<<"$expected" | sort) <(echo "$listed") >&2
    exit 1
fi
mkdir -p build/windows/zip-check
(cd build/windows/zip-check && cmake -E tar xf "../packages/$top.zip")
llvm_nm=$(sed -n 's/^VQLOG_LLVM_NM:[A-Z]*=//p' build/windows/CMakeCache.txt)
bash tests/msvc/check_install.sh x86_64-w64-mingw32-objdump "$llvm_nm" "build/windows/zip-check/$top"
