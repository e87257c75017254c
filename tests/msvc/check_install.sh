#!/usr/bin/env bash
# Checks what `cmake --install` of the Windows build put under PREFIX for
# hosts of both toolchains, and that each .def names exactly the exports of
# its DLL:
#   check_install.sh OBJDUMP NM PREFIX
# (a GNU objdump for the DLLs, llvm-nm for the .lib import libraries)
set -euo pipefail
objdump=$1
nm=$2
prefix=$3
status=0

fail() {
    echo "FAIL: $1" >&2
    status=1
}

for file in include/VQLOGAPI.h include/VQ.h bin/liblog-1.dll bin/libvq-1.dll \
    lib/liblog-1.dll.a lib/liblog-1.lib lib/liblog-1.def \
    lib/libvq-1.dll.a lib/libvq-1.lib lib/libvq-1.def; do
    [ -s "$prefix/$file" ] || fail "$file is not installed"
done

# The names of a DLL's export name pointer table, one a line, sorted.
dll_exports() {
    "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort
}

# The names after EXPORTS in a .def, sorted; the LIBRARY line must name the
# DLL.
def_exports() {
    sed -n '/^EXPORTS/,$p' "$1" | sed '1d; s/^\s*//; s/\s.*$//; /^$/d; /^;/d' | sort
}

for name in liblog-1 libvq-1; do
    def=$prefix/lib/$name.def
    dll=$prefix/bin/$name.dll
    [ -f "$def" ] && [ -f "$dll" ] && [ -f "$prefix/lib/$name.lib" ] || continue
    grep -qx "LIBRARY $name.dll" "$def" || fail "$name.def does not name $name.dll"
    if [ "$(def_exports "$def")" != "$(dll_exports "$dll")" ]; then
        fail "$name.def and the export table of $name.dll differ:
$(diff <(def_exports "$def") <(dll_exports "$dll"))"
    fi
    # The import library imports exactly those names from the DLL.
    imports=$("$nm" "$prefix/lib/$name.lib" | sed -n 's/^.* T __imp_//p' | sort)
    [ "$imports" = "$(def_exports "$def")" ] || fail "$name.lib imports:
$imports"
done
[ $status -eq 0 ] && echo "installed: headers, DLLs, .dll.a, .lib and .def of liblog-1 and libvq-1; .def files match the exports"
exit $status
