#!/usr/bin/env bash
# Checks the export and import tables of liblog-1.dll:
#   check_dll_tables.sh OBJDUMP LIBLOG_DLL
# It exports exactly the six vqlog_ functions under their plain names, takes
# the four VQ_ functions from libvq-1.dll, and imports nothing else but
# Windows' own DLLs (the runtimes and winpthreads are linked in).
set -euo pipefail
objdump=$1
dll=$2
tables=$("$objdump" -p "$dll")
status=0

fail() {
    echo "FAIL: $1" >&2
    status=1
}

# The names of the export table's name pointer table, one a line.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" |
    sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
expected_exports=$(printf '%s\n' vqlog_ErrLog vqlog_flush vqlog_init vqlog_output \
    vqlog_reset vqlog_waitLogOutput vqlog_setLevel vqlog_reopen vqlog_setLineHook \
    vqlog_waitLogOutputFor vqlog_version | sort)
[ "$exports" = "$expected_exports" ] || fail "exports are:
$exports"

# "DLL name: function" for every imported function.
imports=$(awk '/DLL Name:/ { dll = $3; next }
    /^$/ { dll = "" }
    dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ { print dll ": " $3 }' <<<"$tables")
dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$tables" | sort -u)

from_vq=$(grep '^libvq-1\.dll: ' <<<"$imports" | sed 's/^libvq-1\.dll: //' | sort || true)
expected_vq=$(printf '%s\n' VQ_DebugFree VQ_DebugZalloc VQ_GetErrors VQ_SleepMs)
[ "$from_vq" = "$expected_vq" ] || fail "functions imported from libvq-1.dll are:
$from_vq"

# Windows' own DLLs: the kernel, the system C runtime and the API sets.
while read -r name; do
    case "${name,,}" in
        libvq-1.dll | kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | user32.dll | \
            ws2_32.dll | api-ms-win-*.dll) ;;
        *) fail "imports $name, which is not one of Windows' own DLLs" ;;
    esac
done <<<"$dlls"

[ $status -eq 0 ] && echo "liblog-1.dll: six exports; imports libvq-1.dll and $(grep -vc '^libvq-1' <<<"$dlls") Windows DLLs"
exit $status
