# Sourced by the Microsoft-ABI scripts: the compilers and tools of that
# toolchain (Debian's clang, lld and llvm), and what every compile passes.
# No Windows SDK or C runtime is at hand, so the programs are freestanding.
clang=${VQLOG_CLANG:-clang}
lld_link=${VQLOG_LLD_LINK:-lld-link}
dlltool=${VQLOG_LLVM_DLLTOOL:-llvm-dlltool}
msvc_target=x86_64-pc-windows-msvc
msvc_cflags=(--target=$msvc_target -ffreestanding -fno-builtin -O2 -Wall -Wextra -Werror)
