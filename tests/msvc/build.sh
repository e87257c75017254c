#!/usr/bin/env bash
# Builds the Microsoft-ABI test programs against an installed liblog-1:
#   build.sh PREFIX OUT
# into OUT: msvc_host.exe (linked against PREFIX/lib/liblog-1.lib and
# libvq-1.lib), msvc_plugin.dll (the same), msvc_unload.exe (kernel32 only;
# it loads the DLL at run time), the installed DLLs beside them, and
# expected_lines, built for the build machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/toolchain.sh"
prefix=$1
out=$2
mkdir -p "$out/obj"
obj=$out/obj

"$dlltool" -m i386:x86-64 -d "$here/kernel32.def" -l "$obj/kernel32.lib"
for source in host_rt msvc_host msvc_plugin msvc_unload; do
    "$clang" "${msvc_cflags[@]}" -std=c99 -I"$prefix/include" -c "$here/$source.c" -o "$obj/$source.obj"
done

link=("$lld_link" /nologo /nodefaultlib /machine:x64)
"${link[@]}" /subsystem:console /entry:host_start /out:"$out/msvc_host.exe" \
    "$obj/host_rt.obj" "$obj/msvc_host.obj" \
    "$prefix/lib/liblog-1.lib" "$prefix/lib/libvq-1.lib" "$obj/kernel32.lib"
"${link[@]}" /dll /entry:plugin_main /out:"$out/msvc_plugin.dll" /implib:"$obj/msvc_plugin.lib" \
    "$obj/msvc_plugin.obj" "$prefix/lib/liblog-1.lib"
"${link[@]}" /subsystem:console /entry:host_start /out:"$out/msvc_unload.exe" \
    "$obj/host_rt.obj" "$obj/msvc_unload.obj" "$obj/kernel32.lib"

cp "$prefix/bin/liblog-1.dll" "$prefix/bin/libvq-1.dll" "$out/"
# The same clang, for the build machine. The table passes ints that do not
# fit %hhd and %hd on purpose (they are printed narrowed), which -Wformat
# would refuse.
"$clang" -std=c99 -Wall -Wextra -Werror -Wno-format "$here/expected_lines.c" -o "$out/expected_lines"
