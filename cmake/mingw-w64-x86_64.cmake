# Cross-build for 64-bit Windows with Debian's MinGW-w64 (POSIX thread
# model): cmake --preset windows. The programs it builds run here under
# wine64, which CTest uses as the emulator when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSKEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSKEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSKEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OSKEL_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${OSKEL_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${OSKEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian keeps wine64 outside the PATH unless the wine package is installed.
find_program(OSKEL_WINE64 NAMES wine64 wine PATHS /usr/lib/wine)
if(OSKEL_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OSKEL_WINE64})
endif()
