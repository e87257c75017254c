# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers, posix
# thread model (winpthreads). Programs built this way run under Wine, which
# CTest uses to run the test executables.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VQLOG_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VQLOG_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VQLOG_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VQLOG_MINGW_TRIPLET}-windres)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VQLOG_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in the environment that scripts/wine-run.sh
# sets up.
find_program(VQLOG_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(VQLOG_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${VQLOG_WINE})
endif()
