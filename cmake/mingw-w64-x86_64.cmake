# Cross-build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64).
#
# The POSIX-threads flavour of the compiler, because the kernel stand-in and the simulation host
# use std::thread and std::mutex, which GCC's win32-threads flavour lacks. Everything is linked
# statically (libgcc, libstdc++, winpthreads), so each .exe runs on its own, on Windows or under
# Wine, with no DLL beside it. Programs run here through Wine (see cmake/wine-run).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SB_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${SB_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${SB_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SB_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SB_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs and tools run through Wine, in a Wine prefix of the build tree's own so that
# nothing depends on the user's ~/.wine.
set(CMAKE_CROSSCOMPILING_EMULATOR env "SB_WINE_PREFIX=${CMAKE_BINARY_DIR}/wine"
    ${CMAKE_CURRENT_LIST_DIR}/wine-run)
