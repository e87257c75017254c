#!/usr/bin/env bash
# Compiles the installed VQLOGAPI.h in the Microsoft ABI with warnings as
# errors: through the cl-style driver at /W4 /WX as C and as C++, and
# through the gcc-style driver with -Wpedantic in several language
# standards; then links the objects against the installed liblog-1.lib.
#   check_header.sh PREFIX OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/toolchain.sh"
prefix=$1
out=$2/header
mkdir -p "$out"
source=$here/header_check.c

# clang-cl reads an argument that starts with "/" as an option: the source
# comes after "--". /GS- since no C runtime provides the stack cookie.
for lang in TC TP; do
    echo "-- cl /W4 /WX /$lang"
    "$clang" --driver-mode=cl --target=$msvc_target /nologo /W4 /WX /GS- /c /$lang \
        -I"$prefix/include" /Fo"$out/cl_$lang.obj" -- "$source"
done
for std in "c c99" "c c11" "c++ c++11" "c++ c++17"; do
    read -r lang standard <<<"$std"
    echo "-- -x $lang -std=$standard -Wpedantic"
    "$clang" "${msvc_cflags[@]}" -Wpedantic -x "$lang" -std="$standard" -I"$prefix/include" \
        -c "$source" -o "$out/$standard.obj"
done
echo "-- linked against liblog-1.lib"
"$lld_link" /nologo /nodefaultlib /machine:x64 /dll /noentry /out:"$out/header_check.dll" \
    "$out/cl_TC.obj" "$out/cl_TP.obj" "$prefix/lib/liblog-1.lib"
